#pragma once

// Tests and conversions of single ASCII characters, for bytes (char) and code points (char32_t)
// alike; every character outside ASCII is left as it is.
namespace fmtext {

template <typename Character>
constexpr Character lowercaseAscii(Character c) {
  return c >= 'A' && c <= 'Z' ? static_cast<Character>(c - 'A' + 'a') : c;
}

// A hexadecimal digit in either case.
template <typename Character>
constexpr bool isHexDigit(Character c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The value 0-15 of a hexadecimal digit in either case; -1 for any other character.
template <typename Character>
constexpr int hexDigitValue(Character c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a') + 10;
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A') + 10;
  return -1;
}

}  // namespace fmtext
