#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bt {

// A 128-bit Bluetooth UUID, compared by value. Its one text form is 4 upper-case hexadecimal
// digits for 16-bit UUIDs on the Bluetooth base UUID, 8 for 32-bit ones, and the 36-character
// form (upper case, 8-4-4-4-12) for every other UUID.
class UUID {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  explicit UUID(const Bytes& bytes) : bytes_(bytes) {}

  // Reads 4 or 8 hexadecimal digits (a 16- or 32-bit UUID on the base UUID) or the
  // 36-character form; either case. Nothing else is a UUID: no blanks, no braces.
  static std::optional<UUID> parse(std::string_view text);
  // The 16- or 32-bit UUID `value` on the Bluetooth base UUID.
  static UUID fromShort(std::uint32_t value);

  std::string text() const;
  // The assigned name of a well-known 16-bit UUID ("Heart Rate" for 180D); for any other UUID
  // its text.
  std::string description() const;
  const Bytes& bytes() const { return bytes_; }

  auto operator<=>(const UUID&) const = default;

 private:
  Bytes bytes_;
};

// The identifier of a remote device (a peripheral, or a central that talks to our
// peripheral). Its text is always the 36-character upper-case form: the device ID.
class Identifier {
 public:
  explicit Identifier(const UUID::Bytes& bytes) : bytes_(bytes) {}

  // The 36-character form, either case.
  static std::optional<Identifier> parse(std::string_view text);

  std::string text() const;
  const UUID::Bytes& bytes() const { return bytes_; }

  auto operator<=>(const Identifier&) const = default;

 private:
  UUID::Bytes bytes_;
};

// Whether `text` is a device ID exactly as identifiers are written: 36 characters,
// upper-case hexadecimal digits in groups of 8-4-4-4-12 joined by hyphens.
bool isDeviceIDText(std::string_view text);

}  // namespace bt
