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

std::optional<std::string> OptionalStringFromJSON(const nlohmann::json& json,
                                                  std::string_view key) {
  if (!json.is_object()) return std::nullopt;
  const auto member = json.find(key);
  if (member == json.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

void StringToJSON(nlohmann::json& json, std::string_view key, const std::string& string) {
  json[std::string(key)] = string;
}

}  // namespace hble
