#include "ble_engine/options/AdvertisingOptions.h"

#include <charconv>
#include <cmath>

#include "ble_api/Errors.h"
#include "ble_engine/options/OptionLines.h"

namespace ble {
namespace {

Status wrongParameters(std::string message) {
  return Status::error(Errors::kWrongParameters, std::move(message));
}

}  // namespace

Result<AdvertisingOptions, Status> parseAdvertisingOptions(std::string_view text) {
  AdvertisingOptions parsed;
  if (text.empty()) return parsed;
  for (const std::string_view line : options::lines(text)) {
    const auto option = options::keyValue(line);
    if (!option) return wrongParameters("Invalid format for advertising option");
    const std::string& key = option->key;
    const std::string& value = option->value;
    const std::string matched = options::lowercased(key);
    if (matched == "stopafter") {
      if (options::lowercased(value) == "never") {
        parsed.stopAfter.reset();
        continue;
      }
      const auto seconds = options::parseFloat(value);
      if (!seconds || !std::isfinite(*seconds) || *seconds < 0) {
        return wrongParameters("Invalid " + key + " value");
      }
      // Widened from the 32-bit reading; minus zero reads as zero.
      parsed.stopAfter = *seconds == 0 ? 0.0 : static_cast<double>(*seconds);
    } else if (matched == "displayname") {
      parsed.displayName = value;
    } else {
      return wrongParameters("Unknown advertising option: " + key);
    }
  }
  return parsed;
}

std::string secondsText(double seconds) {
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds);
  if (error != std::errc()) return "0.0";
  std::string text(buffer, end);
  if (text.find_first_of(".en") == std::string::npos) text += ".0";
  return text;
}

}  // namespace ble
