#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fmx/Data.h"
#include "fmx/Types.h"

// The host's small calculation language: text literals ("..." with \" \\ \¶, and ¶ for a
// carriage return), numbers, & + - * /, parentheses, ";" between arguments, Get ( name ),
// ScriptNames ( file ) and calls of registered functions. Names ignore letter case and blanks.
namespace fmhost {

// What a calculation asks of its host.
class CalculationHost {
 public:
  virtual ~CalculationHost() = default;
  // `normalizedName` is lower-case without blanks.
  virtual fmx::ErrorCode callFunction(const std::string& normalizedName,
                                      const std::vector<fmx::Data>& arguments,
                                      fmx::Data& result) = 0;
  virtual fmx::ErrorCode getValue(const std::string& normalizedName, std::string& value) = 0;
  virtual fmx::ErrorCode scriptNames(const std::string& fileName, std::string& names) = 0;
};

// Lower-case ASCII letters, blanks removed: how names are compared.
std::string normalizeName(std::string_view name);

// Reads the whole calculation first, so a syntax error calls no function; then computes it.
fmx::ErrorCode evaluateCalculation(std::string_view calculation, CalculationHost& host,
                                   fmx::Data& result);

}  // namespace fmhost
