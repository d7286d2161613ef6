#include "ble_engine/documents/DiscoveryJSON.h"

#include <ctime>

#include "ble_engine/documents/JSONDocument.h"

namespace ble {

DiscoveryJSON DiscoveryJSON::from(const std::string& deviceID, const Discovery& discovery) {
  DiscoveryJSON record;
  record.UUID = deviceID;
  record.name = discovery.name;
  record.RSSI = discovery.RSSI;
  record.timestamp = formatTimestamp(discovery.timestamp);
  record.vendorID = discovery.vendorID;
  record.connectable = discovery.connectable;
  if (discovery.serviceUUIDs && !discovery.serviceUUIDs->empty()) {
    record.serviceUUIDs = discovery.serviceUUIDs;
  }
  if (discovery.serviceData && !discovery.serviceData->empty()) {
    record.serviceData = discovery.serviceData;
  }
  return record;
}

nlohmann::ordered_json DiscoveryJSON::toJSON() const {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["UUID"] = UUID;
  if (name) object["name"] = *name;
  if (RSSI) object["RSSI"] = *RSSI;
  object["timestamp"] = timestamp;
  if (vendorID) object["vendorID"] = *vendorID;
  if (connectable) object["connectable"] = *connectable;
  if (serviceUUIDs) object["serviceUUIDs"] = *serviceUUIDs;
  if (serviceData) {
    nlohmann::ordered_json data = nlohmann::ordered_json::object();
    for (const auto& [uuid, hex] : *serviceData) data[uuid] = hex;
    object["serviceData"] = std::move(data);
  }
  return object;
}

std::string formatTimestamp(std::chrono::system_clock::time_point moment) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return {};
  const int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  char text[64];
  std::snprintf(text, sizeof text, "%d/%d/%02d, %d:%02d:%02d %s", local.tm_mon + 1, local.tm_mday,
                local.tm_year % 100, hour, local.tm_min, local.tm_sec,
                local.tm_hour < 12 ? "AM" : "PM");
  return text;
}

std::string devicesDocument(const DiscoveryMap& devices) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& [deviceID, discovery] : devices) {
    array.push_back(DiscoveryJSON::from(deviceID, discovery).toJSON());
  }
  return encodeDocument(array);
}

}  // namespace ble
