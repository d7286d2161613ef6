/*
 * Checks the message the error table gives each code: every named code has its own text, and any
 * other value, from the named unknown-error code to the extremes of a 64-bit integer, gets one
 * shared fallback text.
 */
#include <gtest/gtest.h>

#include "ble_api/Errors.h"

namespace {

namespace Errors = ble::Errors;

TEST(Errors, EveryCodeHasItsMessage) {
  const std::pair<std::int64_t, const char*> table[] = {
      {Errors::kNoError, "No error"},
      {Errors::kNotImplemented, "Not implemented"},
      {Errors::kBluetoothError, "Bluetooth not available"},
      {Errors::kUnknownDevice, "Unknown device"},
      {Errors::kMultipleDevices, "Name matches multiple devices"},
      {Errors::kUnknownCharacteristic, "Unknown characteristic"},
      {Errors::kNoData, "No data"},
      {Errors::kConnectionError, "Connection failed"},
      {Errors::kReadError, "Reading operation failed"},
      {Errors::kWriteError, "Writing operation failed"},
      {Errors::kSubscribeError, "Subscription failed"},
      {Errors::kNotifyError, "Notification not send"},
      {Errors::kNotConnected, "Device is not connected"},
      {Errors::kNotScanning, "Not scanning"},
      {Errors::kNotAdvertising, "Not advertising"},
      {Errors::kAlreadyConnected, "Already connected"},
      {Errors::kAlreadyScanning, "Already scanning"},
      {Errors::kAlreadyAdvertising, "Already advertising"},
      {Errors::kWrongParameters, "Wrong parameters"},
      {Errors::kTimeoutError, "Operation timeout"},
  };
  // The code is streamed with a failure so the failing row is named; a named code left out of this
  // table is not checked by this test.
  for (const auto& [code, text] : table) EXPECT_EQ(Errors::message(code), text) << code;
}

TEST(Errors, CodesOutsideTheTableShareTheFallback) {
  // The values probe gaps between the named codes, small positive codes and both ends of the
  // 64-bit range, all of which must give the same fallback.
  for (std::int64_t code :
       {Errors::kUnknownError, std::int64_t{7}, std::int64_t{-19}, std::int64_t{-21},
        std::int64_t{-101}, std::int64_t{-300}, INT64_MIN, INT64_MAX}) {
    EXPECT_EQ(Errors::message(code), "Unknown error") << code;
  }
}

}  // namespace
