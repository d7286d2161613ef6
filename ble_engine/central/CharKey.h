#pragma once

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

}  // namespace ble
