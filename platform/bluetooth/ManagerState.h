#pragma once

namespace bt {

// The power and permission state of a Bluetooth manager, numbered as the platform numbers it.
enum class ManagerState : int {
  unknown = 0,
  resetting = 1,
  unsupported = 2,
  unauthorized = 3,
  poweredOff = 4,
  poweredOn = 5,
};

}  // namespace bt
