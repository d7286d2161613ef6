#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ble {

// What the engine as a whole is doing.
struct LocalStatusJSON {
  std::string bluetooth;
  bool isScanning = false;
  bool isAdvertising = false;
};

// What one device is to the engine: a discovered or connected peripheral, or a central that
// talks to the local peripheral.
struct RemoteStatusJSON {
  std::string UUID;
  std::optional<std::string> name;
  std::string relationship;
  std::vector<std::string> subscribedFor;  // sorted
  std::int64_t authorizationLevel = 0;
};

std::string encode(const LocalStatusJSON& status);
std::string encode(const RemoteStatusJSON& status);

// A signed decimal integer: an optional "+" or "-", then ASCII digits only, within 64 bits.
std::optional<std::int64_t> parseDecimalInteger(std::string_view text);

}  // namespace ble
