#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fmx/FMX.h"

// Conversions between FileMaker values and the strings and numbers the handlers work with.
namespace hble {

// The text as UTF-8, up to its first zero unit.
std::string StringFromFmxText(const fmx::Text& text);
// The number at the start of the text, after every "," became "."; NaN when there is none.
double DoubleFromFmxText(const fmx::Text& text);
// The base-10 integer at the start of the text; 0 when there is none or it needs more than
// 32 bits.
std::int32_t IntFromFmxText(const fmx::Text& text);

void FMResultFromString(std::string_view utf8, fmx::Data& result);
// Decimal digits as a text, not a number: "0" for success, "-50" for an error code.
void FMResultFromInt(std::int64_t value, fmx::Data& result);
void FMResultFromDouble(double value, fmx::Data& result);

// The member `key` when `json` is an object and the member a string.
std::optional<std::string> OptionalStringFromJSON(const nlohmann::json& json, std::string_view key);
void StringToJSON(nlohmann::json& json, std::string_view key, const std::string& string);

}  // namespace hble
