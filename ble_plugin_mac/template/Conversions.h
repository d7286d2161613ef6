#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Number results.
void ErrorCode2Data(std::int64_t code, fmx::Data& result);
void IntToFMData(std::int64_t value, fmx::Data& result);
// A value that needs more than the low 28 bits, and every negative one, goes through its
// double-precision form; the others are stored as integers.
void UInt642Data(std::int64_t value, fmx::Data& result);
void Double2Data(double value, fmx::Data& result);
void DoubleToFMData(double value, fmx::Data& result);

// The zero-terminated UTF-8 string as a text result; null gives the empty text.
void CStringToFMData(const char* string, fmx::Data& result);
// A zero-filled array of (UTF-16 length + 1) bytes holding as many whole characters of the
// text as fit, in UTF-8 or in ISO 8859-1.
std::vector<char> CharsFromFMText(const fmx::Text& text);
std::vector<char> CharsFromFMTextLatin(const fmx::Text& text);
// The index of the first name equal to the text (or to the first parameter) when both are
// lower-cased; -1 when there is none, or no parameter.
std::int32_t FindFMTextInArray(const fmx::Text& text, const char* const* names,
                               std::uint32_t count);
std::int32_t FindFMTextInArray(const fmx::DataVect& parameters, const char* const* names,
                               std::uint32_t count);

// The member `key` when `json` is an object and the member a string.
std::optional<std::string> OptionalStringFromJSON(const nlohmann::json& json, std::string_view key);
void StringToJSON(nlohmann::json& json, std::string_view key, const std::string& string);

}  // namespace hble
