#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ble_api/Status.h"

namespace ble {

// How the local peripheral advertises.
struct AdvertisingOptions {
  std::optional<double> stopAfter;  // seconds; absent: until stopped
  std::optional<std::string> displayName;
  bool operator==(const AdvertisingOptions&) const = default;
};

// Reads "key=value" lines separated by carriage returns: "stopafter" (seconds, or "never")
// and "displayname". Keys in any case; nothing is trimmed. Failures carry code -50.
Result<AdvertisingOptions, Status> parseAdvertisingOptions(std::string_view text);

}  // namespace ble
