#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ble_engine/central/Discovery.h"

namespace ble {

// One device of the "devices" document. Members are written in this order; absent ones are
// left out.
struct DiscoveryJSON {
  std::string UUID;
  std::optional<std::string> name;
  std::optional<float> RSSI;
  std::string timestamp;
  std::optional<std::uint16_t> vendorID;
  std::optional<bool> connectable;
  std::optional<std::vector<std::string>> serviceUUIDs;           // left out when empty
  std::optional<std::map<std::string, std::string>> serviceData;  // left out when empty

  static DiscoveryJSON from(const std::string& deviceID, const Discovery& discovery);
  // The same with the discovery's timestamp already formatted.
  static DiscoveryJSON from(const std::string& deviceID, const Discovery& discovery,
                            std::string timestamp);
  nlohmann::ordered_json toJSON() const;
  // Appends the object as it stands in the "devices" document: the text of toJSON() as an
  // element of the array that devicesDocument encodes, written without building it.
  void appendTo(std::string& out) const;
};

// A moment as people read it here: short date and medium time in the local time zone,
// for example "12/14/26, 6:15:04 AM".
std::string formatTimestamp(std::chrono::system_clock::time_point moment);

// The "devices" document: a JSON array with one object per device.
std::string devicesDocument(const DiscoveryMap& devices);

}  // namespace ble
