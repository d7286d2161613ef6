#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "bluetooth/UUID.h"

namespace bt {

using Bytes = std::vector<std::uint8_t>;

// A failure the radio reports with a completion.
struct Error {
  int code = 0;
  std::string localizedDescription;
  bool operator==(const Error&) const = default;
};

// Characteristic property bits, numbered as the radio numbers them.
namespace property {
inline constexpr std::uint32_t kBroadcast = 0x01;
inline constexpr std::uint32_t kRead = 0x02;
inline constexpr std::uint32_t kWriteWithoutResponse = 0x04;
inline constexpr std::uint32_t kWrite = 0x08;
inline constexpr std::uint32_t kNotify = 0x10;
inline constexpr std::uint32_t kIndicate = 0x20;
inline constexpr std::uint32_t kAuthenticatedSignedWrites = 0x40;
inline constexpr std::uint32_t kExtendedProperties = 0x80;
}  // namespace property

enum class WriteType { withResponse, withoutResponse };

// Advertisement data: a map from key to a value whose kind depends on the key. A receiver
// must check the kind, because a device can put anything under any key.
using AdvertisementValue =
    std::variant<std::string, Bytes, double, std::vector<UUID>, std::map<UUID, Bytes>>;
using AdvertisementData = std::map<std::string, AdvertisementValue>;

// The keys of advertisement data and the kind of value each one normally holds.
namespace advertisement {
inline constexpr const char* kLocalName = "localName";                // text
inline constexpr const char* kManufacturerData = "manufacturerData";  // bytes
inline constexpr const char* kServiceUUIDs = "serviceUUIDs";          // list of UUIDs
inline constexpr const char* kServiceData = "serviceData";            // map UUID -> bytes
inline constexpr const char* kIsConnectable = "isConnectable";        // number, 1 or 0
}  // namespace advertisement

}  // namespace bt
