/*
 * Maps a Bluetooth manager state to the text shown for it.
 */
#include "ble_engine/BluetoothErrors.h"

namespace ble::Errors {

// Resetting shares the powered-off text; unknown, and any value outside the listed cases, falls to
// the generic text.
std::string bluetoothErrorMessage(bt::ManagerState state) {
  switch (state) {
    case bt::ManagerState::resetting:
    case bt::ManagerState::poweredOff: return "Bluetooth is powered off or not ready";
    case bt::ManagerState::unsupported: return "Bluetooth is not supported";
    case bt::ManagerState::unauthorized: return "Bluetooth is not authorized";
    case bt::ManagerState::poweredOn: return "No error";
    case bt::ManagerState::unknown: break;
  }
  return "Unknown Bluetooth error";
}

}  // namespace ble::Errors
