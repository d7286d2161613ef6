/*
 * Renders the engine's status and one device's status as JSON documents with members in a fixed
 * order, and reads signed decimal integers strictly.
 */
#include "ble_engine/documents/StatusDocuments.h"

#include <charconv>

#include "ble_engine/documents/JSONDocument.h"

namespace ble {

std::string encode(const LocalStatusJSON& status) {
  nlohmann::ordered_json document = nlohmann::ordered_json::object();
  document["bluetooth"] = status.bluetooth;
  document["isScanning"] = status.isScanning;
  document["isAdvertising"] = status.isAdvertising;
  return encodeDocument(document);
}

std::string encode(const RemoteStatusJSON& status) {
  nlohmann::ordered_json document = nlohmann::ordered_json::object();
  document["UUID"] = status.UUID;
  // An unknown name is left out rather than written as null.
  if (status.name) document["name"] = *status.name;
  document["relationship"] = status.relationship;
  // Written in the order the vector holds; nothing is sorted here.
  document["subscribedFor"] = status.subscribedFor;
  document["authorizationLevel"] = status.authorizationLevel;
  return encodeDocument(document);
}

std::optional<std::int64_t> parseDecimalInteger(std::string_view text) {
  // from_chars takes a leading "-" but not a "+".
  if (!text.empty() && text.front() == '+') {
    // After stripping "+", a following "-" is refused, so "+-5" cannot reach from_chars as a
    // negative number.
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, 10);
  // A trailing character fails: "12a" stops at 'a'. Out-of-range text such as
  // "9223372036854775808" gives result_out_of_range. Leading spaces are not skipped either.
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace ble
