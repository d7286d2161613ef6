#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ble_engine/options/ScanOptions.h"
#include "bluetooth/Peripheral.h"
#include "bluetooth/Types.h"
#include "dispatch/Clock.h"

namespace ble {

// The central role's record of one discovered peripheral. Later advertisements of the
// device change only RSSI and the two times.
struct Discovery {
  std::shared_ptr<bt::Peripheral> peripheral;
  float RSSI = 0;
  // When the latest accepted advertisement arrived: for people (wall clock) ...
  std::chrono::system_clock::time_point timestamp;
  // ... and for measuring silence (the engine's monotonic clock).
  dispatch::Time seenAt{};
  std::optional<std::string> name;
  std::optional<std::uint16_t> vendorID;
  std::optional<std::vector<std::string>> serviceUUIDs;
  std::optional<bool> connectable;
  std::optional<std::map<std::string, std::string>> serviceData;
};

// Discovered devices by device ID.
using DiscoveryMap = std::map<std::string, Discovery>;

// What an advertisement says about a new device, each entry taken only when it is there and
// of the expected kind. Texts are valid UTF-8 (ill-formed bytes replaced).
struct AdvertisedFields {
  std::optional<std::string> name;
  std::optional<std::uint16_t> vendorID;
  std::optional<std::vector<std::string>> serviceUUIDs;
  bool connectable = false;
  std::map<std::string, std::string> serviceData;
};

// `peripheralName` stands in for an advertisement without a local name; a name equal to the
// device ID counts as no name.
AdvertisedFields readAdvertisement(std::string_view deviceID,
                                   const std::optional<std::string>& peripheralName,
                                   const bt::AdvertisementData& data);

// The name, vendor and connectability filters of a scan (the radio applies the service
// filter itself).
bool passesFilters(const ScanOptions& options, const AdvertisedFields& fields);

}  // namespace ble
