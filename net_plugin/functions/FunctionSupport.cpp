/*
 * Helpers shared by the external functions. They read parameters as text, numbers or ports, write
 * number and text results, and clear or report the last error. They also collect the calling
 * file's script names and run an exchange with the server helper, reporting its failures.
 */
#include "net_plugin/functions/FunctionSupport.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "fm_support/LastError.h"
#include "fm_support/cFMUtils.h"
#include "net_plugin/servermode/ServerHelperExchange.h"

namespace halyon {

using fm_support::cFMUtils;

std::string parameterText(const fmx::DataVect& parameters, fmx::uint32 index) {
  return cFMUtils::StringFromFmxText(parameters.AtAsText(index));
}

// Skips leading whitespace and one '+', then parses as many digits as form a long and ignores
// whatever follows: "  +42abc" gives 42. An out-of-range value saturates by its sign, for example
// "-99999999999999999999" gives the minimum long. Text without leading digits returns false.
bool leadingInteger(const std::string& text, long& value) {
  std::size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  if (start < text.size() && text[start] == '+') ++start;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data() + start, end, value);
  if (error == std::errc::result_out_of_range) {
    value = text[start] == '-' ? std::numeric_limits<long>::min() : std::numeric_limits<long>::max();
    return true;
  }
  return error == std::errc();
}

// Native numbers that are not finite give 0, values beyond long saturate, and others truncate
// toward zero (3.9 gives 3, -3.9 gives -3). Text goes through leadingInteger and gives 0 when that
// fails.
long parameterNumber(const fmx::DataVect& parameters, fmx::uint32 index) {
  const fmx::Data& value = parameters.At(index);
  if (value.GetNativeType() == fmx::Data::kNumber) {
    const double number = value.GetAsNumber().AsFloat();
    if (!std::isfinite(number)) return 0;
    if (number >= static_cast<double>(std::numeric_limits<long>::max()))
      return std::numeric_limits<long>::max();
    if (number <= static_cast<double>(std::numeric_limits<long>::min()))
      return std::numeric_limits<long>::min();
    return static_cast<long>(number);
  }
  long number = 0;
  return leadingInteger(parameterText(parameters, index), number) ? number : 0;
}

// Only narrowed to int range; no check against valid port numbers happens here.
int parameterPort(const fmx::DataVect& parameters, fmx::uint32 index) {
  return static_cast<int>(std::clamp<long>(parameterNumber(parameters, index),
                                           std::numeric_limits<int>::min(),
                                           std::numeric_limits<int>::max()));
}

void clearLastError(fmx::Data& result, const fmx::ExprEnv& env) {
  fm_support::setLastError(0, "", result, env, true, true);
}

void reportError(int code, const std::string& message, fmx::Data& result,
                 const fmx::ExprEnv& env) {
  // The code is narrowed to 16 bits, the width the last error stores.
  fm_support::setLastError(static_cast<std::int16_t>(code), message, result, env, true, true);
}

void setNumberResult(fmx::Data& result, long value) {
  fmx::FixPt number;
  number.AssignInt64(value);
  result.SetAsNumber(number);
}

void setTextResult(fmx::Data& result, const std::string& utf8) {
  cFMUtils::FMResultFromString(utf8, result);
}

CallerScripts callerScripts(const fmx::ExprEnv& env) {
  CallerScripts caller;
  caller.fileName = cFMUtils::getFromEnvironmentAsString(env, "FileName");
  // "?" is the calculation's error result, treated as no scripts.
  caller.scriptsText = cFMUtils::evaluateCalculation("ScriptNames ( Get ( FileName ) )", env);
  if (caller.scriptsText == "?") caller.scriptsText.clear();
  std::size_t start = 0;
  // Splits on CR: "A\rB" gives A and B, a trailing CR adds no empty name, "A\r\rB" keeps an empty
  // name between them, and empty text gives none.
  while (start < caller.scriptsText.size()) {
    const std::size_t end = caller.scriptsText.find('\r', start);
    caller.scriptNames.push_back(caller.scriptsText.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return caller;
}

nlohmann::json askServerHelper(const nlohmann::json& request, int& code, fmx::Data& result,
                               const fmx::ExprEnv& env) {
  std::string message;
  nlohmann::json reply = getResponseFromHelper(request, code, message);
  // The reply is returned whether or not the code is negative; only a negative code is reported as
  // the last error.
  if (code < 0) reportError(code, message, result, env);
  return reply;
}

}  // namespace halyon
