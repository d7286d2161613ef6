/*
 * Converts the remote profile structs to and from ordered JSON and renders them as the remote
 * profile document text. The to_json overloads build objects with members in a fixed order (UUID,
 * alias, then properties or characteristics) and leave out absent optionals. The from_json
 * overloads require UUID, and treat a missing or null alias or characteristics as absent. nlohmann
 * finds these overloads by argument lookup, so the service overloads reuse the characteristic ones
 * for the nested array.
 */
#include "ble_engine/documents/RemoteProfileJSON.h"

#include "ble_engine/documents/JSONDocument.h"

#include <array>
#include <utility>

namespace ble {
namespace {

void putAlias(nlohmann::ordered_json& json, const std::optional<std::string>& alias) {
  if (alias) json["alias"] = *alias;
}

std::optional<std::string> optionalText(const nlohmann::ordered_json& json, const char* member) {
  const auto it = json.find(member);
  // A null member reads as absent just like a missing one; any other non-string value makes get
  // throw.
  if (it == json.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const CharacteristicJSON& characteristic) {
  // Starting from a fresh empty object drops whatever json held, so the members come out exactly
  // in the order assigned below.
  json = nlohmann::ordered_json::object();
  json["UUID"] = characteristic.UUID;
  putAlias(json, characteristic.alias);
  json["properties"] = characteristic.properties;
}

void from_json(const nlohmann::ordered_json& json, CharacteristicJSON& characteristic) {
  characteristic.UUID = json.at("UUID").get<std::string>();
  characteristic.alias = optionalText(json, "alias");
  characteristic.properties = json.at("properties").get<std::string>();
}

void to_json(nlohmann::ordered_json& json, const ServiceJSON& service) {
  json = nlohmann::ordered_json::object();
  json["UUID"] = service.UUID;
  putAlias(json, service.alias);
  if (service.characteristics) json["characteristics"] = *service.characteristics;
}

void from_json(const nlohmann::ordered_json& json, ServiceJSON& service) {
  service.UUID = json.at("UUID").get<std::string>();
  service.alias = optionalText(json, "alias");
  // Cleared first so that a reused ServiceJSON keeps no characteristics from an earlier read when
  // this document has none.
  service.characteristics.reset();
  if (const auto it = json.find("characteristics"); it != json.end() && !it->is_null()) {
    service.characteristics = it->get<std::vector<CharacteristicJSON>>();
  }
}

std::string propertyString(std::uint32_t properties) {
  // The table's order, not the bit values, sets the word order: 0x0E gives
  // "read|write|writeWithoutResponse". A bit outside the table, such as 0x01, adds nothing, and 0
  // gives "".
  static constexpr std::array<std::pair<std::uint32_t, const char*>, 4> kWords{{
      {0x02, "read"},
      {0x08, "write"},
      {0x04, "writeWithoutResponse"},
      {0x10, "notify"},
  }};
  std::string text;
  for (const auto& [bit, word] : kWords) {
    if ((properties & bit) == 0) continue;
    if (!text.empty()) text += '|';
    text += word;
  }
  return text;
}

std::string remoteProfileDocument(const std::vector<ServiceJSON>& services) {
  return encodeDocument(nlohmann::ordered_json(services));
}

}  // namespace ble
