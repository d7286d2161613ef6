/*
 * Converts characteristic values between bytes and text in three formats, chosen by a name matched
 * regardless of case. The string-named overloads resolve the name through formatTypeFromString and
 * pass its error back unchanged. They then dispatch through a switch to one converter per
 * direction and format. Every failure is a runtimeError whose message the caller reports, and
 * nothing is kept between calls.
 */
#include "ble_engine/formats/Formatter.h"

#include "fm_text/Characters.h"
#include "fm_text/Lowercase.h"
#include "fm_text/Utf8.h"

namespace ble::Formatter {
namespace {

FormatError failure(std::string text) {
  return FormatError{FormatError::Kind::runtimeError, std::move(text)};
}

}  // namespace

Result<FormatType, FormatError> formatTypeFromString(std::string_view name) {
  // Only ASCII letters matter here: no other character lower-cases to a letter of
  // "hex", "utf-8" or "uint8", so ASCII lower-casing decides exactly as full Unicode would.
  const std::string lowered = fmtext::lowercasedAscii(name);
  if (lowered == "hex") return FormatType::HEX;
  if (lowered == "utf-8") return FormatType::UTF8;
  if (lowered == "uint8") return FormatType::UINT8;
  return failure("Unknown format type");
}

std::string binaryToHex(const Bytes& bytes) {
  // Digits are lower case: {0x0A, 0xFF} gives "0aff", and empty input gives "".
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

Result<std::string, FormatError> binaryToUTF8(const Bytes& bytes) {
  // The bytes are copied unchanged; invalid UTF-8 is refused rather than repaired.
  std::string text(bytes.begin(), bytes.end());
  if (!fmtext::isValidUtf8(text)) return failure("Failed to convert data to UTF-8 string");
  return text;
}

Result<std::string, FormatError> binaryToUInt8(const Bytes& bytes) {
  if (bytes.size() != 1) return failure("Data must be 1 byte long");
  // to_string promotes the byte to a number, so 0x41 gives "65", not "A".
  return std::to_string(bytes[0]);
}

Result<Bytes, FormatError> HexToBinary(std::string_view text) {
  const auto decoded = fmtext::decodeUtf8(text);
  // Text that is not well-formed UTF-8 is reported with the same message as a bad hex digit.
  if (!decoded) return failure("Hex string must only contain valid hex digits");
  std::vector<char32_t> digits;
  std::size_t characters = 0;
  for (char32_t c : *decoded) {
    // Whitespace is skipped anywhere, even inside a byte's pair: "0a ff" and "0 aff" both give
    // {0x0A, 0xFF}.
    if (fmtext::isWhitespace(c)) continue;
    // A mark that joins the character before it is part of that character: it does not
    // count towards the length, but it still is not a hex digit.
    if (!(fmtext::extendsPrevious(c) && !digits.empty())) ++characters;
    digits.push_back(c);
  }
  // The length is checked before the digits, so "abc" fails as odd and "zz" fails as non-hex.
  if (characters % 2 != 0) return failure("Hex string must have an even number of characters");
  // The counts differ only when a joining mark followed another character. For example, "a",
  // U+0301, "b" counts 2 characters but holds 3 code points.
  if (characters != digits.size()) return failure("Hex string must only contain valid hex digits");
  for (char32_t c : digits) {
    if (!fmtext::isHexDigit(c)) return failure("Hex string must only contain valid hex digits");
  }
  Bytes bytes;
  bytes.reserve(digits.size() / 2);
  // By this point every entry is a hex digit and digits.size() equals the even count, so digits[i
  // + 1] always exists.
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int high = fmtext::hexDigitValue(digits[i]);
    const int low = fmtext::hexDigitValue(digits[i + 1]);
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return bytes;
}

Result<Bytes, FormatError> UTF8ToBinary(std::string_view text) {
  if (!fmtext::isValidUtf8(text)) return failure("Invalid UTF-8 data");
  return Bytes(text.begin(), text.end());
}

Bytes UInt8ToBinary(std::uint8_t value) {
  return Bytes{value};
}

namespace {

Result<Bytes, FormatError> UInt8TextToBinary(std::string_view text) {
  // The message is built only on failure and quotes the whole original text, sign included.
  const auto invalid = [&] { return failure("Invalid UInt8: " + std::string(text)); };
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return invalid();
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return invalid();
    value = value * 10 + static_cast<unsigned>(c - '0');
    // The check runs after each digit, so "256" fails on its third digit, while "0000255" passes
    // because leading zeros keep the value small.
    if (value > 255) return invalid();  // stop before a long text can overflow
  }
  // "-0" is accepted as zero; "-1" is refused.
  if (negative && value != 0) return invalid();
  return UInt8ToBinary(static_cast<std::uint8_t>(value));
}

}  // namespace

Result<std::string, FormatError> binaryToString(const Bytes& bytes, FormatType format) {
  switch (format) {
    case FormatType::HEX: return binaryToHex(bytes);
    case FormatType::UTF8: return binaryToUTF8(bytes);
    case FormatType::UINT8: return binaryToUInt8(bytes);
  }
  // Reached only for a value outside the enum's three named ones.
  return failure("Unknown format type");
}

Result<std::string, FormatError> binaryToString(const Bytes& bytes, std::string_view formatString) {
  auto format = formatTypeFromString(formatString);
  if (!format) return format.error();
  return binaryToString(bytes, format.value());
}

Result<Bytes, FormatError> stringToBinary(std::string_view text, FormatType format) {
  switch (format) {
    case FormatType::HEX: return HexToBinary(text);
    case FormatType::UTF8: return UTF8ToBinary(text);
    case FormatType::UINT8: return UInt8TextToBinary(text);
  }
  return failure("Unknown format type");
}

Result<Bytes, FormatError> stringToBinary(std::string_view text, std::string_view formatString) {
  auto format = formatTypeFromString(formatString);
  if (!format) return format.error();
  return stringToBinary(text, format.value());
}

}  // namespace ble::Formatter
