/*
 * Reads the advertising options text into an AdvertisingOptions record one key=value line at a
 * time. It stops at the first bad line with a wrong-parameters status. Keys match regardless of
 * case, and a later line for a key overwrites an earlier one.
 */
#include "ble_engine/options/AdvertisingOptions.h"

#include "ble_api/Errors.h"
#include "ble_engine/options/OptionLines.h"
#include "fm_text/Lowercase.h"
#include "fm_text/OptionsText.h"

namespace ble {
namespace {

Status wrongParameters(std::string message) {
  return Status::error(Errors::kWrongParameters, std::move(message));
}

}  // namespace

Result<AdvertisingOptions, Status> parseAdvertisingOptions(std::string_view text) {
  AdvertisingOptions parsed;
  // Empty text gives the defaults: no time limit and no display name.
  if (text.empty()) return parsed;
  for (const std::string_view line : fmtext::optionLines(text)) {
    const auto option = options::keyValue(line);
    if (!option) return wrongParameters("Invalid format for advertising option");
    const std::string& key = option->key;
    const std::string& value = option->value;
    const std::string matched = fmtext::lowercasedForMatching(key);
    if (matched == "stopafter") {
      const auto seconds = options::secondsOrNever(value);
      // The message quotes the key as written, e.g. "Invalid StopAfter value".
      if (!seconds) return wrongParameters("Invalid " + key + " value");
      // "never" stores an empty value, the same as the default, so it can cancel an earlier
      // stopafter line.
      parsed.stopAfter = *seconds;
    } else if (matched == "displayname") {
      parsed.displayName = value;
    } else {
      return wrongParameters("Unknown advertising option: " + key);
    }
  }
  return parsed;
}

}  // namespace ble
