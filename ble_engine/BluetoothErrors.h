#pragma once

#include <string>

#include "bluetooth/ManagerState.h"

namespace ble::Errors {

// The text for a Bluetooth manager that is not (or is) powered on.
std::string bluetoothErrorMessage(bt::ManagerState state);

}  // namespace ble::Errors
