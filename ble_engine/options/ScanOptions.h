#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ble_api/Status.h"
#include "ble_engine/scripts/FMScript.h"
#include "bluetooth/UUID.h"

namespace ble {

// The options of one scan; the defaults are what an empty options text gives.
struct ScanOptions {
  std::optional<double> stopAfter;  // seconds after the start; absent: until stopped
  std::optional<float> minRSSI = -100.0f;
  std::optional<std::string> filterByName;  // name prefix, case kept
  std::optional<std::uint16_t> filterByVendorID;
  std::optional<std::vector<bt::UUID>> filterByServices;  // handed to the radio
  std::optional<double> obsoleteAfter;  // seconds of silence after which a device is left out
  std::optional<FMScript> onDiscovery;
  bool makeUpdates = true;  // report every advertisement, not only a device's first
  std::optional<bool> filterByConnectability;
};

// Reads a scan options text: "key=value" lines separated by carriage returns. Scripts named
// in it are bound through `scripts`. A text that does not read fails with -50 and a message
// that says why; nothing of it takes effect then.
Result<ScanOptions, Status> parseScanOptions(std::string_view options, const ScriptBinder& scripts);

// A UUID text as a scan filter takes it: blanks and line ends around it are dropped; 4 or 8
// characters must be lower-case hexadecimal digits; any other length must be the
// 36-character form (either case).
std::optional<bt::UUID> bluetoothUUID(std::string_view text);

}  // namespace ble
