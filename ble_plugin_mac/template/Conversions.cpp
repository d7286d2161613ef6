/*
 * Converts between the host's Text, Data and FixPt types and the UTF-8 strings, integers, doubles
 * and JSON members the handlers use. Most of the work is handed to the shared fm_support utilities
 * and the fmtext parsers. Text arrives as a UTF-8 string, a byte array or a parsed number.
 * Integers and doubles go back as host numbers, except FMResultFromInt, which answers decimal
 * text.
 */
#include "ble_plugin_mac/template/Conversions.h"

#include <algorithm>
#include <limits>

#include "fm_support/cFMUtils.h"
#include "fm_text/Numbers.h"

namespace hble {

std::string StringFromFmxText(const fmx::Text& text) {
  return fm_support::cFMUtils::StringFromFmxText(text);
}

double DoubleFromFmxText(const fmx::Text& text) {
  std::string number = StringFromFmxText(text);
  // A decimal comma becomes a point, so "3,5" parses as 3.5; a text with no leading number gives
  // NaN rather than 0.
  std::replace(number.begin(), number.end(), ',', '.');
  return fmtext::parseLeadingDouble(number).value_or(std::numeric_limits<double>::quiet_NaN());
}

std::int32_t IntFromFmxText(const fmx::Text& text) {
  return fmtext::parseLeadingInt32(StringFromFmxText(text)).value_or(0);
}

void FMResultFromString(std::string_view utf8, fmx::Data& result) {
  fm_support::cFMUtils::FMResultFromString(std::string(utf8), result);
}

void FMResultFromInt(std::int64_t value, fmx::Data& result) {
  FMResultFromString(std::to_string(value), result);
}

void FMResultFromDouble(double value, fmx::Data& result) {
  fmx::FixPt number;
  number.AssignDouble(value);
  result.SetAsNumber(number);
}

void ErrorCode2Data(std::int64_t code, fmx::Data& result) {
  IntToFMData(code, result);
}

void IntToFMData(std::int64_t value, fmx::Data& result) {
  fmx::FixPt number;
  number.AssignInt64(value);
  result.SetAsNumber(number);
}

void UInt642Data(std::int64_t value, fmx::Data& result) {
  // The limit is 268435455: 1000 is stored through AssignInt, while 300000000 or -1 goes through
  // AssignDouble, which holds such values exactly up to 2^53.
  constexpr std::int64_t kLow28Bits = (std::int64_t{1} << 28) - 1;
  fmx::FixPt number;
  if (value < 0 || value > kLow28Bits)
    number.AssignDouble(static_cast<double>(value));
  else
    number.AssignInt(static_cast<fmx::int32>(value));
  result.SetAsNumber(number);
}

void Double2Data(double value, fmx::Data& result) {
  FMResultFromDouble(value, result);
}

void DoubleToFMData(double value, fmx::Data& result) {
  FMResultFromDouble(value, result);
}

void CStringToFMData(const char* string, fmx::Data& result) {
  // A null pointer becomes an empty view and is never read, so the result is the empty text.
  FMResultFromString(string ? std::string_view(string) : std::string_view(), result);
}

namespace {

std::vector<char> charsFromText(const fmx::Text& text, fmx::Text::Encoding encoding) {
  // The size counts UTF-16 units, not encoded bytes, so three characters that need six UTF-8 bytes
  // get a 4-byte array and GetBytes keeps only what fits; bytes it does not write stay zero.
  std::vector<char> bytes(static_cast<std::size_t>(text.GetSize()) + 1, '\0');
  text.GetBytes(bytes.data(), static_cast<fmx::uint32>(bytes.size()), 0, fmx::Text::kEnd,
                encoding);
  return bytes;
}

}  // namespace

std::vector<char> CharsFromFMText(const fmx::Text& text) {
  return charsFromText(text, fmx::Text::kUtf8);
}

std::vector<char> CharsFromFMTextLatin(const fmx::Text& text) {
  return charsFromText(text, fmx::Text::kIso8859_1);
}

std::int32_t FindFMTextInArray(const fmx::Text& text, const char* const* names,
                               std::uint32_t count) {
  return fm_support::cFMUtils::FindFMTextInArray(text, names, count);
}

std::int32_t FindFMTextInArray(const fmx::DataVect& parameters, const char* const* names,
                               std::uint32_t count) {
  // With no parameters there is no first text to read, so the answer is the same -1 as an
  // unmatched name.
  if (parameters.IsEmpty()) return -1;
  return FindFMTextInArray(parameters.AtAsText(0), names, count);
}

std::optional<std::string> OptionalStringFromJSON(const nlohmann::json& json,
                                                  std::string_view key) {
  if (!json.is_object()) return std::nullopt;
  const auto member = json.find(key);
  // A member that is present but holds a number, a boolean or null also gives nothing; it is never
  // converted to text.
  if (member == json.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

void StringToJSON(nlohmann::json& json, std::string_view key, const std::string& string) {
  // On a null json, operator[] first turns it into an object; an existing member of that name is
  // overwritten.
  json[std::string(key)] = string;
}

}  // namespace hble
