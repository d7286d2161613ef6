/*
 * Checks the text bluetoothErrorMessage gives each bt::ManagerState: resetting and poweredOff
 * share one text, and poweredOn, the working state, gives "No error", the same text the error
 * table gives its no-error code.
 */
#include <gtest/gtest.h>

#include "ble_engine/BluetoothErrors.h"

namespace {

namespace Errors = ble::Errors;

TEST(Errors, BluetoothStatesHaveTheirTexts) {
  using bt::ManagerState;
  EXPECT_EQ(Errors::bluetoothErrorMessage(ManagerState::unknown), "Unknown Bluetooth error");
  EXPECT_EQ(Errors::bluetoothErrorMessage(ManagerState::resetting),
            "Bluetooth is powered off or not ready");
  EXPECT_EQ(Errors::bluetoothErrorMessage(ManagerState::unsupported), "Bluetooth is not supported");
  EXPECT_EQ(Errors::bluetoothErrorMessage(ManagerState::unauthorized),
            "Bluetooth is not authorized");
  EXPECT_EQ(Errors::bluetoothErrorMessage(ManagerState::poweredOff),
            "Bluetooth is powered off or not ready");
  EXPECT_EQ(Errors::bluetoothErrorMessage(ManagerState::poweredOn), "No error");
}

}  // namespace
