#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ble {

// One characteristic of a connected peripheral, as the remote profile document shows it.
struct CharacteristicJSON {
  std::string UUID;
  std::optional<std::string> alias;  // the UUID's descriptive name, when it differs from UUID
  std::string properties;            // e.g. "read|notify"
  bool operator==(const CharacteristicJSON&) const = default;
};

// One service of a connected peripheral with the characteristics discovered so far.
struct ServiceJSON {
  std::string UUID;
  std::optional<std::string> alias;
  std::optional<std::vector<CharacteristicJSON>> characteristics;
  bool operator==(const ServiceJSON&) const = default;
};

// Absent members are left out; read back, "UUID" and "properties" are required.
void to_json(nlohmann::ordered_json& json, const CharacteristicJSON& characteristic);
void from_json(const nlohmann::ordered_json& json, CharacteristicJSON& characteristic);
void to_json(nlohmann::ordered_json& json, const ServiceJSON& service);
void from_json(const nlohmann::ordered_json& json, ServiceJSON& service);

// The words of the read, write, write-without-response and notify bits, in that order,
// joined by "|"; other bits are not shown.
std::string propertyString(std::uint32_t properties);

// The remote profile as the document text: pretty-printed, members in declared order.
std::string remoteProfileDocument(const std::vector<ServiceJSON>& services);

}  // namespace ble
