#pragma once

#include <memory>
#include <optional>

#include "ble_engine/scripts/FMScript.h"
#include "bluetooth/Peripheral.h"

namespace ble {

// A peripheral that this engine connected, with the scripts its connection options named
// for the events that follow the connection.
struct Connection {
  std::shared_ptr<bt::Peripheral> peripheral;
  std::optional<FMScript> onDisconnect;
  std::optional<FMScript> onDiscoverServices;
  std::optional<FMScript> onDiscoverCharacteristics;
};

}  // namespace ble
