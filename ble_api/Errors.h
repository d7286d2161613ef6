/*
 * Engine result codes as 64-bit constants: zero means success and every failure is negative, in
 * sparse bands such as -10 to -20 for Bluetooth, device and transfer failures, -30 to -32 for a
 * state not entered and -40 to -42 for a state already entered.
 */
#pragma once

#include <cstdint>
#include <string>

// The engine's error codes and their default messages.
namespace ble::Errors {

inline constexpr std::int64_t kNoError = 0;
inline constexpr std::int64_t kNotImplemented = -4;
inline constexpr std::int64_t kBluetoothError = -10;
inline constexpr std::int64_t kUnknownDevice = -11;
inline constexpr std::int64_t kMultipleDevices = -12;
inline constexpr std::int64_t kUnknownCharacteristic = -13;
inline constexpr std::int64_t kNoData = -14;
inline constexpr std::int64_t kConnectionError = -15;
inline constexpr std::int64_t kReadError = -16;
inline constexpr std::int64_t kWriteError = -17;
inline constexpr std::int64_t kSubscribeError = -18;
inline constexpr std::int64_t kNotifyError = -20;
inline constexpr std::int64_t kNotConnected = -30;
inline constexpr std::int64_t kNotScanning = -31;
inline constexpr std::int64_t kNotAdvertising = -32;
inline constexpr std::int64_t kAlreadyConnected = -40;
inline constexpr std::int64_t kAlreadyScanning = -41;
inline constexpr std::int64_t kAlreadyAdvertising = -42;
inline constexpr std::int64_t kWrongParameters = -50;
// kUnknownError is a code of its own, yet message() gives it the same text as any unlisted value.
inline constexpr std::int64_t kUnknownError = -80;
inline constexpr std::int64_t kTimeoutError = -100;

// The default message of a code; "Unknown error" for anything not in the table.
std::string message(std::int64_t code);

}  // namespace ble::Errors
