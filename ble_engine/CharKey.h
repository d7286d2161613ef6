#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "bluetooth/Gatt.h"
#include "bluetooth/Peripheral.h"

namespace ble {

// The key of a discovered characteristic and of its notification script: the peripheral's
// device ID and the service and characteristic UUIDs as the platform writes them. Compared
// exactly, case included.
struct CharKey {
  std::string deviceID;
  std::string servID;
  std::string charID;

  // The key of a characteristic object; none once its service or peripheral is gone.
  static std::optional<CharKey> of(const bt::Characteristic& characteristic) {
    const auto service = characteristic.service();
    if (!service) return std::nullopt;
    const auto peripheral = service->peripheral();
    if (!peripheral) return std::nullopt;
    return CharKey{peripheral->identifier().text(), service->uuid().text(),
                   characteristic.uuid().text()};
  }

  bool operator==(const CharKey&) const = default;
  auto operator<=>(const CharKey&) const = default;
};

struct CharKeyHash {
  std::size_t operator()(const CharKey& key) const {
    const std::hash<std::string> text;
    std::size_t seed = text(key.deviceID);
    for (const std::string* part : {&key.servID, &key.charID}) {
      seed ^= text(*part) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    }
    return seed;
  }
};

}  // namespace ble
