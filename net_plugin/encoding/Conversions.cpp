/*
 * Converts between UTF-8 script text and the bytes sent or received in each encoding: UTF-8,
 * ASCII, Hex and the three UTF-16 forms. EncodeString and DecodeString pick the conversion by
 * encoding and report failure as a ConversionError, which conversionErrorText turns into a
 * message; Text2Binary and Binary2Text wrap them for fmx::Text. codeUnitSize and
 * wholeCharacterLength tell the line search where characters start and end, so received bytes are
 * never cut inside one. hex2bin leaves its output untouched when it fails.
 */
#include "net_plugin/encoding/Conversions.h"

#include <optional>
#include <vector>

#include "fm_support/cFMUtils.h"
#include "fm_text/Characters.h"
#include "fm_text/Utf16.h"
#include "fm_text/Utf8.h"
#include "net_plugin/encoding/DataEncoding.h"

namespace halyon {
namespace {

constexpr char kLowerHexDigits[] = "0123456789abcdef";

// Each unit becomes two bytes; U+00E9 gives 00 E9 big-endian and E9 00 little-endian. No byte
// order mark is written.
void appendUtf16(std::string& bytes, std::u16string_view units, bool bigEndian) {
  bytes.reserve(bytes.size() + units.size() * 2);
  for (const char16_t unit : units) {
    const auto high = static_cast<char>(unit >> 8);
    const auto low = static_cast<char>(unit & 0xFF);
    if (bigEndian) {
      bytes += high;
      bytes += low;
    } else {
      bytes += low;
      bytes += high;
    }
  }
}

std::u16string unitsFromBytes(std::string_view bytes, bool bigEndian) {
  // The unit count is bytes.size() / 2, so an odd last byte is left out; DecodeString refuses odd
  // sizes before it calls this.
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    const auto first = static_cast<unsigned char>(bytes[2 * i]);
    const auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
    // Bytes 12 34 give unit 0x1234 big-endian and 0x3412 little-endian.
    units[i] = bigEndian ? static_cast<char16_t>(first << 8 | second)
                         : static_cast<char16_t>(second << 8 | first);
  }
  return units;
}

// Bytes a peer sent, as text: what is not well-formed UTF-8 becomes U+FFFD.
std::string receivedText(std::string_view bytes) {
  return fmtext::isValidUtf8(bytes) ? std::string(bytes) : fmtext::sanitizeUtf8(bytes);
}

}  // namespace

const char* conversionErrorText(ConversionError error) {
  switch (error) {
    case ConversionError::kNone: return "";
    case ConversionError::kInvalidEncoding: return "Invalid encoding";
    case ConversionError::kOddHexLength: return "Input length must be even";
    case ConversionError::kInvalidHexCharacter: return "Invalid hex character";
    case ConversionError::kNotAHexDigitValue: return "Number is not 0-16";
    case ConversionError::kInvalidDataSize: return "Data has invalid size";
    case ConversionError::kInvalidUtf8: return "Text is not valid UTF-8";
  }
  return "";
}

ConversionError EncodeString(std::string_view text, std::string& bytes, int encoding) {
  switch (encoding) {
    case kEncodingUtf8:
      // UTF-8 text is copied as it is, without a check.
      bytes.assign(text);
      return ConversionError::kNone;
    case kEncodingHex:
      return hex2bin(text, bytes);
    case kEncodingAscii:
      // Every code point above 127 becomes "?".
      return remove_non_ASCII(text, bytes);
    case kEncodingUtf16:
    case kEncodingUtf16BE:
    case kEncodingUtf16LE:
      if (!fmtext::isValidUtf8(text)) return ConversionError::kInvalidUtf8;
      bytes.clear();
      // Every form except LE is written big-endian, including plain UTF-16.
      appendUtf16(bytes, fmtext::utf16FromUtf8(text), encoding != kEncodingUtf16LE);
      return ConversionError::kNone;
    default:
      return ConversionError::kInvalidEncoding;
  }
}

bool encodeExactly(std::string_view text, int encoding, std::string& bytes) {
  // Text with bytes at or above 0x80 is refused here, because remove_non_ASCII would succeed and
  // turn them into "?", which are other bytes than asked for.
  if (encoding == kEncodingAscii) {
    for (const char c : text) {
      if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
  }
  std::string encoded;
  if (EncodeString(text, encoded, encoding) != ConversionError::kNone) return false;
  // bytes is assigned only on success, so a caller can fall back with bytes untouched.
  bytes = std::move(encoded);
  return true;
}

ConversionError DecodeString(std::string_view bytes, int encoding, std::string& text) {
  switch (encoding) {
    case kEncodingUtf8:
    case kEncodingAscii:
      // ASCII received is decoded as UTF-8, so any ill-formed byte above 127 becomes U+FFFD.
      text = receivedText(bytes);
      return ConversionError::kNone;
    case kEncodingHex:
      // Received bytes come back as lower-case hex, two digits per byte.
      text = bin2hex(bytes);
      return ConversionError::kNone;
    case kEncodingUtf16:
    case kEncodingUtf16BE:
    case kEncodingUtf16LE:
      // An odd last byte is half a character: dropping it without a word would lose data.
      if (bytes.size() % 2 != 0) return ConversionError::kInvalidDataSize;
      text = fmtext::utf8FromUtf16(unitsFromBytes(bytes, encoding != kEncodingUtf16LE));
      return ConversionError::kNone;
    default:
      return ConversionError::kInvalidEncoding;
  }
}

std::size_t codeUnitSize(int encoding) {
  switch (encoding) {
    case kEncodingUtf16:
    case kEncodingUtf16BE:
    case kEncodingUtf16LE: return 2;
    default: return 1;
  }
}

std::size_t wholeCharacterLength(std::string_view bytes, int encoding) {
  const std::size_t size = bytes.size();
  switch (encoding) {
    case kEncodingUtf8:
      // The last lead byte among the last three: cut before it when its sequence is not yet
      // complete. Bytes that start no sequence stay, as they decode alone.
      for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(bytes[size - back]);
        // Continuation bytes (10xxxxxx) are skipped on the way back to the lead byte.
        if ((byte & 0xC0) == 0x80) continue;
        // Sequence length from the lead byte: 0xC0 to 0xDF give 2, 0xE0 to 0xEF give 3, 0xF0 to
        // 0xF7 give 4; ASCII and 0xF8 and above count as 1.
        const std::size_t length = byte >= 0xF8   ? 1
                                   : byte >= 0xF0 ? 4
                                   : byte >= 0xE0 ? 3
                                   : byte >= 0xC0 ? 2
                                                  : 1;
        // For "ab" followed by E2 82, back 1 is the continuation byte 82 and back 2 is E2, whose
        // length 3 exceeds 2, so the cut comes before E2. If the last three bytes are all
        // continuations, size is returned whole.
        return length > back ? size - back : size;
      }
      return size;
    case kEncodingUtf16:
    case kEncodingUtf16BE:
    case kEncodingUtf16LE: {
      // An odd last byte is always held back.
      std::size_t whole = size - size % 2;
      if (whole >= 2) {
        const auto first = static_cast<unsigned char>(bytes[whole - 2]);
        const auto second = static_cast<unsigned char>(bytes[whole - 1]);
        // For example, LE bytes 3D D8 give unit 0xD83D, a high surrogate, so those two bytes wait.
        const unsigned unit =
            encoding == kEncodingUtf16LE ? second << 8 | first : first << 8 | second;
        // A high surrogate waits for the low one that follows it.
        if (unit >= 0xD800 && unit <= 0xDBFF) whole -= 2;
      }
      return whole;
    }
    default: return size;
  }
}

ConversionError Text2Binary(const fmx::Text& text, int encoding, std::string& bytes) {
  // The text is turned into UTF-8 first, so Hex and UTF-16 start from the same text as UTF-8 does.
  return EncodeString(fm_support::cFMUtils::StringFromFmxText(text), bytes, encoding);
}

ConversionError Binary2Text(std::string_view bytes, int encoding, fmx::Text& text) {
  if (encoding == kEncodingUtf8 || encoding == kEncodingAscii) {
    // The text takes UTF-8 as it is and repairs what is ill-formed itself: no copy in between.
    text.AssignWithLength(bytes.data(), static_cast<fmx::uint32>(bytes.size()), fmx::Text::kUtf8);
    return ConversionError::kNone;
  }
  // For UTF-16 an odd trailing byte is cut off before decoding and shown as one U+FFFD, so this
  // never returns kInvalidDataSize the way DecodeString does. For Hex the unit is 1, so nothing is
  // cut.
  const std::size_t whole = bytes.size() - bytes.size() % codeUnitSize(encoding);
  std::string utf8;
  const ConversionError error = DecodeString(bytes.substr(0, whole), encoding, utf8);
  if (error != ConversionError::kNone) return error;
  if (whole < bytes.size()) fmtext::appendUtf8(utf8, 0xFFFD);
  text.AssignWithLength(utf8.data(), static_cast<fmx::uint32>(utf8.size()), fmx::Text::kUtf8);
  return ConversionError::kNone;
}

bool IsHexString(const fmx::Text& text) {
  const fmx::uint32 size = text.GetSize();
  if (size % 2 != 0) return false;
  // The size counts UTF-16 units, which are read whole; every one must be a hex digit.
  std::u16string units(size, u'\0');
  text.GetUnicode(reinterpret_cast<fmx::unit16*>(units.data()), 0, size);
  for (const char16_t unit : units) {
    if (!fmtext::isHexDigit(unit)) return false;
  }
  return true;
}

bool IsHexString(std::string_view text) {
  if (text.size() % 2 != 0) return false;
  for (const char c : text) {
    if (!fmtext::isHexDigit(c)) return false;
  }
  return true;
}

ConversionError hex2bin(std::string_view text, std::string& bytes) {
  if (text.size() % 2 != 0) return ConversionError::kOddHexLength;
  std::string decoded(text.size() / 2, '\0');
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const int high = fmtext::hexDigitValue(text[2 * i]);
    const int low = fmtext::hexDigitValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return ConversionError::kInvalidHexCharacter;
    // "1f" gives high 1 and low 15, so the byte is 0x1F.
    decoded[i] = static_cast<char>(high << 4 | low);
  }
  bytes = std::move(decoded);
  return ConversionError::kNone;
}

std::string bin2hex(std::string_view bytes) {
  std::string text(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    // Byte 0xAB becomes "ab".
    text[2 * i] = kLowerHexDigits[byte >> 4];
    text[2 * i + 1] = kLowerHexDigits[byte & 0x0F];
  }
  return text;
}

ConversionError number2hex(int value, char& digit) {
  // Only values 0 to 15 map to a digit.
  if (value < 0 || value > 15) return ConversionError::kNotAHexDigitValue;
  digit = kLowerHexDigits[value];
  return ConversionError::kNone;
}

ConversionError swap_utf16_endianness(std::string& destination, std::string_view source) {
  if (source.size() % 2 != 0) return ConversionError::kInvalidDataSize;
  // destination is resized only after the size check; each pair is swapped, so 12 34 becomes 34
  // 12.
  destination.resize(source.size());
  for (std::size_t i = 0; i < source.size(); i += 2) {
    destination[i] = source[i + 1];
    destination[i + 1] = source[i];
  }
  return ConversionError::kNone;
}

ConversionError remove_non_ASCII(std::string_view text, std::string& ascii) {
  // The whole text is decoded first, so ill-formed UTF-8 fails and leaves ascii untouched.
  const std::optional<std::vector<char32_t>> codePoints = fmtext::decodeUtf8(text);
  if (!codePoints) return ConversionError::kInvalidUtf8;
  ascii.clear();
  ascii.reserve(codePoints->size());
  // Each code point gives one char, so "é", two bytes in UTF-8, becomes a single "?".
  for (const char32_t c : *codePoints) ascii += c < 128 ? static_cast<char>(c) : '?';
  return ConversionError::kNone;
}

}  // namespace halyon
