#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ble_api/Status.h"

namespace ble {

// One characteristic of the local profile document, fields in document member order.
struct LocalCharacteristicJSON {
  std::string UUID;
  std::string properties;
  std::optional<std::int64_t> protection;
  std::optional<std::string> afterRead;
  std::optional<std::string> afterWrite;
  std::optional<std::string> afterSubscribe;
  std::optional<std::string> afterUnsubscribe;
  std::optional<std::string> format;
  std::optional<bool> encrypted;
  bool operator==(const LocalCharacteristicJSON&) const = default;
};

// One service of the local profile document.
struct LocalServiceJSON {
  std::string UUID;
  std::vector<LocalCharacteristicJSON> characteristics;
  bool operator==(const LocalServiceJSON&) const = default;
};

using LocalProfile = std::vector<LocalServiceJSON>;

// The local profile document: the JSON array of services that a solution hands over to be
// published. Failures carry code -50 and the message that names what is wrong.
namespace LocalProfileDocument {

// Decodes the text; members are checked in document order, and the first fault found is
// the one reported.
Result<LocalProfile, Status> loadProfile(std::string_view text);

// The key a decoding failure concerns: the last step of its path (a member name, or
// "Index n" for an array element); nothing for the document itself.
std::optional<std::string> getKeyFromContext(const std::vector<std::string>& codingPath);

// 4 or 8 hexadecimal digits, or the 36-character form with hyphens; either case.
bool isUUIDString(std::string_view text);

// The rules a decoded profile must pass before it is published; the first one broken.
Status isValidProfile(const LocalProfile& services);

// The pretty-printed array, members in declared order, absent members left out.
std::string encode(const LocalProfile& services);

}  // namespace LocalProfileDocument
}  // namespace ble
