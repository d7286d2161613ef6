/*
 * Maps each engine error code to a fixed English message through one switch; kUnknownError has no
 * case of its own and, like any unlisted value, falls to the default.
 */
#include "ble_api/Errors.h"

namespace ble::Errors {

std::string message(std::int64_t code) {
  switch (code) {
    case kNoError: return "No error";
    case kNotImplemented: return "Not implemented";
    case kBluetoothError: return "Bluetooth not available";
    case kUnknownDevice: return "Unknown device";
    case kMultipleDevices: return "Name matches multiple devices";
    case kUnknownCharacteristic: return "Unknown characteristic";
    case kNoData: return "No data";
    case kConnectionError: return "Connection failed";
    case kReadError: return "Reading operation failed";
    case kWriteError: return "Writing operation failed";
    case kSubscribeError: return "Subscription failed";
    case kNotifyError: return "Notification not send";
    case kNotConnected: return "Device is not connected";
    case kNotScanning: return "Not scanning";
    case kNotAdvertising: return "Not advertising";
    case kAlreadyConnected: return "Already connected";
    case kAlreadyScanning: return "Already scanning";
    case kAlreadyAdvertising: return "Already advertising";
    case kWrongParameters: return "Wrong parameters";
    case kTimeoutError: return "Operation timeout";
    // Any 64-bit value is accepted here, so callers need not check a code before asking for its
    // text.
    default: return "Unknown error";
  }
}

}  // namespace ble::Errors
