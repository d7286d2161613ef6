/*
 * Converts Bluetooth UUIDs to and from text and names a few well-known 16-bit ones. parse takes 4
 * or 8 hexadecimal digits, which fromShort puts into bytes 0-3 of the base UUID, or the
 * 36-character form through parseLong. text reverses this and prints the short form whenever bytes
 * 4-15 match the base. Identifier shares parseLong and longText but is never shortened.
 * isDeviceIDText checks for the exact upper-case form that Identifier::text writes.
 */
#include "bluetooth/UUID.h"

#include <map>

namespace bt {
namespace {

// The Bluetooth base UUID 00000000-0000-1000-8000-00805F9B34FB; short UUIDs fill bytes 0-3.
constexpr UUID::Bytes kBase = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                               0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
// Indexed by a nibble from 0 to 15; being upper case, it makes every text form upper case.
constexpr char kDigits[] = "0123456789ABCDEF";

// Returns -1 for any character that is not a hexadecimal digit, which every caller treats as a
// reason to reject the text.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Indexes of the hyphens in the 36-character form, which come after groups of 8, 4, 4 and 4
// digits.
bool isHyphenPosition(std::size_t i) {
  return i == 8 || i == 13 || i == 18 || i == 23;
}

// The 36 characters hold 32 digits, two for each of the 16 bytes, high nibble first. For "1A", the
// byte is 0x01 after '1' and then 0x1A after 'A'.
std::optional<UUID::Bytes> parseLong(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  UUID::Bytes bytes{};
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (isHyphenPosition(i)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int value = hexValue(text[i]);
    if (value < 0) return std::nullopt;
    bytes[nibble / 2] = static_cast<std::uint8_t>(bytes[nibble / 2] << 4 | value);
    ++nibble;
  }
  return bytes;
}

// Puts a hyphen before bytes 4, 6, 8 and 10, which gives groups of 8-4-4-4-12 digits.
std::string longText(const UUID::Bytes& bytes) {
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
  }
  return out;
}

}  // namespace

// A length of 4 or 8 always means a short UUID. Both "180d" and "0000180D" give 0x180D, the same
// UUID, and its text is "180D".
std::optional<UUID> UUID::parse(std::string_view text) {
  if (text.size() == 4 || text.size() == 8) {
    std::uint32_t value = 0;
    for (const char c : text) {
      const int digit = hexValue(c);
      if (digit < 0) return std::nullopt;
      value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return fromShort(value);
  }
  if (const auto bytes = parseLong(text)) return UUID(*bytes);
  return std::nullopt;
}

// Stores the value big-endian in bytes 0-3. A 16-bit value leaves bytes 0 and 1 zero, and text
// relies on that to choose 4 digits.
UUID UUID::fromShort(std::uint32_t value) {
  Bytes bytes = kBase;
  bytes[0] = static_cast<std::uint8_t>(value >> 24);
  bytes[1] = static_cast<std::uint8_t>(value >> 16);
  bytes[2] = static_cast<std::uint8_t>(value >> 8);
  bytes[3] = static_cast<std::uint8_t>(value);
  return UUID(bytes);
}

// Any difference in bytes 4-15 from the base gives the long form. On the base, zero bytes 0-1 give
// 4 digits, otherwise 8. Bytes 00 00 18 0D give "180D", and 12 34 56 78 give "12345678".
std::string UUID::text() const {
  bool onBase = true;
  for (std::size_t i = 4; i < bytes_.size(); ++i) onBase = onBase && bytes_[i] == kBase[i];
  if (!onBase) return longText(bytes_);
  const std::size_t first = (bytes_[0] == 0 && bytes_[1] == 0) ? 2 : 0;
  std::string out;
  for (std::size_t i = first; i < 4; ++i) {
    out += kDigits[bytes_[i] >> 4];
    out += kDigits[bytes_[i] & 0x0F];
  }
  return out;
}

// The lookup is keyed by text, so only a UUID whose short text equals a key gets a name.
std::string UUID::description() const {
  // A few of the assigned numbers of common services and characteristics.
  static const std::map<std::string, const char*> kNames = {
      {"1800", "Generic Access"},
      {"1801", "Generic Attribute"},
      {"180A", "Device Information"},
      {"180D", "Heart Rate"},
      {"180F", "Battery"},
      {"181A", "Environmental Sensing"},
      {"2A00", "Device Name"},
      {"2A01", "Appearance"},
      {"2A19", "Battery Level"},
      {"2A24", "Model Number String"},
      {"2A29", "Manufacturer Name String"},
      {"2A37", "Heart Rate Measurement"},
      {"2A38", "Body Sensor Location"},
      {"2A39", "Heart Rate Control Point"},
      {"2A6E", "Temperature"},
      {"2A6F", "Humidity"},
  };
  std::string own = text();
  const auto found = kNames.find(own);
  return found == kNames.end() ? own : std::string(found->second);
}

// Only the 36-character form is accepted; short forms are never identifiers.
std::optional<Identifier> Identifier::parse(std::string_view text) {
  if (const auto bytes = parseLong(text)) return Identifier(*bytes);
  return std::nullopt;
}

std::string Identifier::text() const {
  return longText(bytes_);
}

// Stricter than Identifier::parse: lower-case digits are rejected here.
bool isDeviceIDText(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (isHyphenPosition(i) ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

}  // namespace bt
