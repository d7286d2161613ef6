#pragma once

#include <span>
#include <string>
#include <string_view>

#include "fmx/ExprEnv.h"

namespace hble {

// Function id i has its prototype under string id 100 + i and its script step under 200 + i.
inline constexpr fmx::int16 kPrototypeStringOffset = 100;
inline constexpr fmx::int16 kScriptStepOffset = 200;
// Every function takes any number of parameters as far as the host is concerned (the
// functions count their own) and shows in every calculation dialog.
inline constexpr fmx::int16 kMinParameters = 0;
inline constexpr fmx::int16 kMaxParameters = fmx::kNoMaximum;
inline constexpr fmx::uint32 kFunctionFlags = fmx::kDisplayInAllDialogs;
inline constexpr fmx::uint32 kScriptStepFlags = 0x00FF007E;

// One external function with everything the host is told about it.
struct FunctionRow {
  fmx::int16 id;
  std::string_view prototype;
  std::string_view documentation;
  fmx::ExternalFunction function;
  // Empty when the function has no script step.
  std::string_view stepName;
  std::span<const std::string_view> stepParameters;
  // Blanks before the closing tag of the step definition.
  int closingBlanks;
};

// In increasing id order.
std::span<const FunctionRow> functionTable();
const FunctionRow* findFunctionRow(fmx::int16 id);

// The prototype up to its first "(", or the whole prototype when it has none.
std::string_view functionName(std::string_view prototype);
// A line break, "/*", a line break, the text, a line break and "*/".
std::string documentationComment(std::string_view documentation);
// The XML definition of the row's script step; empty when it has none.
std::string stepDefinition(const FunctionRow& row);

}  // namespace hble
