/*
 * Builds the "devices" document from a discovery map. It can build nlohmann values through toJSON,
 * or write the text directly through appendTo, which mirrors toJSON's member order and absence
 * rules. devicesDocument walks the map in device-ID order, formats each timestamp at most once per
 * distinct second, and appends each record.
 */
#include "ble_engine/documents/DiscoveryJSON.h"

#include <ctime>

#include "ble_engine/documents/JSONDocument.h"

namespace ble {

DiscoveryJSON DiscoveryJSON::from(const std::string& deviceID, const Discovery& discovery) {
  return from(deviceID, discovery, formatTimestamp(discovery.timestamp));
}

DiscoveryJSON DiscoveryJSON::from(const std::string& deviceID, const Discovery& discovery,
                                  std::string timestamp) {
  DiscoveryJSON record;
  record.UUID = deviceID;
  record.name = discovery.name;
  record.RSSI = discovery.RSSI;
  record.timestamp = std::move(timestamp);
  record.vendorID = discovery.vendorID;
  record.connectable = discovery.connectable;
  // Empty lists and maps become absent, so the member is left out rather than written as [] or {}.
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
  // from always assigns RSSI, so records built there always carry it, zero included.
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

void DiscoveryJSON::appendTo(std::string& out) const {
  // Members at two levels of indentation, the elements of their lists and maps at three.
  out += "  {\n";
  bool first = true;
  // Writes the separator, key and colon of the next member; only the first member gets no leading
  // comma.
  const auto member = [&](const char* key) {
    out += first ? "    \"" : ",\n    \"";
    out += key;
    out += "\": ";
    first = false;
  };
  member("UUID");
  appendJSONString(out, UUID);
  if (name) {
    member("name");
    appendJSONString(out, *name);
  }
  if (RSSI) {
    member("RSSI");
    appendJSONNumber(out, *RSSI);
  }
  member("timestamp");
  appendJSONString(out, timestamp);
  if (vendorID) {
    member("vendorID");
    out += std::to_string(*vendorID);
  }
  if (connectable) {
    member("connectable");
    out += *connectable ? "true" : "false";
  }
  if (serviceUUIDs) {
    member("serviceUUIDs");
    // Reachable only for records not built by from, which leaves empty lists absent.
    if (serviceUUIDs->empty()) {
      out += "[]";
    } else {
      const char* separator = "[\n      ";
      for (const auto& uuid : *serviceUUIDs) {
        out += separator;
        appendJSONString(out, uuid);
        separator = ",\n      ";
      }
      out += "\n    ]";
    }
  }
  if (serviceData) {
    member("serviceData");
    if (serviceData->empty()) {
      out += "{}";
    } else {
      const char* separator = "{\n      ";
      for (const auto& [uuid, hex] : *serviceData) {
        out += separator;
        appendJSONString(out, uuid);
        out += ": ";
        appendJSONString(out, hex);
        separator = ",\n      ";
      }
      out += "\n    }";
    }
  }
  out += "\n  }";
}

std::string formatTimestamp(std::chrono::system_clock::time_point moment) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
  std::tm local{};
  // A moment the C library cannot convert gives an empty timestamp.
  if (localtime_r(&seconds, &local) == nullptr) return {};
  // A 12-hour clock: hour 0 shows as 12 AM, 12 as 12 PM, 13 as 1 PM.
  const int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  char text[64];
  // tm_mon counts from 0 and tm_year from 1900. For example, tm_mon 11, tm_mday 14 and tm_year 126
  // give "12/14/26".
  std::snprintf(text, sizeof text, "%d/%d/%02d, %d:%02d:%02d %s", local.tm_mon + 1, local.tm_mday,
                local.tm_year % 100, hour, local.tm_min, local.tm_sec,
                local.tm_hour < 12 ? "AM" : "PM");
  return text;
}

std::string devicesDocument(const DiscoveryMap& devices) {
  // Written directly: with tens of thousands of devices, building the document as JSON values
  // first took several times as long as the writing.
  if (devices.empty()) return "[]";
  std::string text = "[\n";
  // Only a capacity guess of 256 bytes per device; longer records just grow the string.
  text.reserve(devices.size() * 256);
  const char* separator = "";
  // A scan finds most devices within a few seconds: their timestamps share a few texts.
  std::time_t formattedSecond = -1;
  std::string formatted;
  for (const auto& [deviceID, discovery] : devices) {
    const std::time_t second = std::chrono::system_clock::to_time_t(discovery.timestamp);
    // Timestamps within the same whole second reuse the text, since formatTimestamp prints no
    // finer unit.
    if (second != formattedSecond) {
      formatted = formatTimestamp(discovery.timestamp);
      formattedSecond = second;
    }
    text += separator;
    // The timestamp parameter is taken by value, so each record gets its own copy of the shared
    // text.
    DiscoveryJSON::from(deviceID, discovery, formatted).appendTo(text);
    separator = ",\n";
  }
  text += "\n]";
  return text;
}

}  // namespace ble
