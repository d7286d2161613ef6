/*
 * Table-driven checks of the Formatter conversions between text and bytes in the formats hex,
 * utf-8 and uint8. stringToBinary and binaryToString take the format by name and return a result
 * holding either the value or an error with a message. Each failing row names the exact message
 * expected. formatTypeFromString resolves the names and ignores only letter case.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ble_engine/formats/Formatter.h"

using ble::Bytes;
using namespace ble::Formatter;

namespace {

// Byte results are compared as hex text so a mismatch prints readable digits;
// HexRoundTripsEveryByte checks binaryToHex itself.
std::string hex(const Bytes& b) {
  return binaryToHex(b);
}

struct TextToBytes {
  const char* format;
  std::string text;
  std::optional<Bytes> bytes;  // none: fails with `error`
  std::string error;
};

TEST(Formatter, TextToBytes) {
  // Hex drops every white-space character, including no-break and ideographic spaces. It then
  // checks that the count is even before it checks the digits, so "abc" fails for parity and "zz"
  // for its digits. The count is in user-perceived characters: the combining accent U+0301 joins
  // the e in "0e" plus accent, making two characters, so that row fails for its digit. Uint8 takes
  // decimal only, with an optional sign and any leading zeros. It refuses surrounding spaces and
  // echoes the raw text in its message.
  const TextToBytes cases[] = {
      {"hex", "00AB10", Bytes{0x00, 0xAB, 0x10}, ""},
      {"hex", "00 ab 10", Bytes{0x00, 0xAB, 0x10}, ""},
      {"hex", "00ab\r10", Bytes{0x00, 0xAB, 0x10}, ""},
      {"hex", "\t0 0\nab\u00A010\u3000", Bytes{0x00, 0xAB, 0x10}, ""},  // Unicode white space
      {"hex", "", Bytes{}, ""},
      {"hex", "   ", Bytes{}, ""},
      {"hex", "0A0", std::nullopt, "Hex string must have an even number of characters"},
      {"hex", "abc", std::nullopt, "Hex string must have an even number of characters"},
      {"hex", "0G", std::nullopt, "Hex string must only contain valid hex digits"},
      {"hex", "zz", std::nullopt, "Hex string must only contain valid hex digits"},
      // Characters, not bytes: "é" is one character (two bytes), so "0é" is even and fails
      // for its digit, and "é" alone is odd.
      {"hex", "0\u00e9", std::nullopt, "Hex string must only contain valid hex digits"},
      {"hex", "\u00e9", std::nullopt, "Hex string must have an even number of characters"},
      {"hex", "0e\u0301", std::nullopt, "Hex string must only contain valid hex digits"},
      {"utf-8", "\u00e9", Bytes{0xC3, 0xA9}, ""},
      {"utf-8", "", Bytes{}, ""},
      {"utf-8", "\xC3\x28", std::nullopt, "Invalid UTF-8 data"},
      {"uint8", "255", Bytes{0xFF}, ""},
      {"uint8", "007", Bytes{0x07}, ""},
      {"uint8", "+5", Bytes{0x05}, ""},
      {"uint8", "-0", Bytes{0x00}, ""},
      {"uint8", "0000000000000000000000000000042", Bytes{42}, ""},
      {"uint8", "256", std::nullopt, "Invalid UInt8: 256"},
      {"uint8", "-1", std::nullopt, "Invalid UInt8: -1"},
      {"uint8", " 5", std::nullopt, "Invalid UInt8:  5"},
      {"uint8", "5 ", std::nullopt, "Invalid UInt8: 5 "},
      {"uint8", "", std::nullopt, "Invalid UInt8: "},
      {"uint8", "+", std::nullopt, "Invalid UInt8: +"},
      {"uint8", "1.0", std::nullopt, "Invalid UInt8: 1.0"},
      {"uint8", "99999999999999999999999", std::nullopt, "Invalid UInt8: 99999999999999999999999"},
      {"UTF8", "x", std::nullopt, "Unknown format type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.format << " " << ::testing::PrintToString(c.text));
    const auto result = stringToBinary(c.text, c.format);
    if (c.bytes) {
      EXPECT_TRUE(result.ok()) << result.error().message;
      // Moving to the next row keeps value() from being read off a failed result.
      if (!result.ok()) continue;
      EXPECT_EQ(hex(result.value()), hex(*c.bytes));
    } else {
      EXPECT_FALSE(result.ok());
      if (result.ok()) continue;
      EXPECT_EQ(result.error().message, c.error);
    }
  }
}

struct BytesToText {
  const char* format;
  Bytes bytes;
  std::optional<std::string> text;
  std::string error;
};

TEST(Formatter, BytesToText) {
  // Decoding refuses malformed UTF-8: a lead byte with a bad continuation, an encoded surrogate
  // (ED A0 80) and an overlong form (C0 AF). Uint8 needs exactly one byte, and a format name with
  // a trailing space is unknown.
  const BytesToText cases[] = {
      {"hex", {0x00, 0xAB, 0x10}, "00ab10", ""},
      {"hex", {}, "", ""},
      {"utf-8", {0xC3, 0xA9}, "\u00e9", ""},
      {"utf-8", {}, "", ""},
      {"utf-8", {0xC3, 0x28}, std::nullopt, "Failed to convert data to UTF-8 string"},
      {"utf-8", {0xED, 0xA0, 0x80}, std::nullopt, "Failed to convert data to UTF-8 string"},
      {"utf-8", {0xC0, 0xAF}, std::nullopt, "Failed to convert data to UTF-8 string"},
      {"uint8", {0xFF}, "255", ""},
      {"uint8", {0x00}, "0", ""},
      {"uint8", {}, std::nullopt, "Data must be 1 byte long"},
      {"uint8", {0x01, 0x02}, std::nullopt, "Data must be 1 byte long"},
      {"hex ", {0x01}, std::nullopt, "Unknown format type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.format << " " << hex(c.bytes));
    const auto result = binaryToString(c.bytes, c.format);
    if (c.text) {
      EXPECT_TRUE(result.ok()) << result.error().message;
      if (!result.ok()) continue;
      EXPECT_EQ(result.value(), *c.text);
    } else {
      EXPECT_FALSE(result.ok());
      if (result.ok()) continue;
      EXPECT_EQ(result.error().message, c.error);
    }
  }
}

TEST(Formatter, FormatNamesIgnoreCaseOnly) {
  EXPECT_EQ(formatTypeFromString("HEX").value(), FormatType::HEX);
  EXPECT_EQ(formatTypeFromString("Utf-8").value(), FormatType::UTF8);
  EXPECT_EQ(formatTypeFromString("utf-8").value(), FormatType::UTF8);
  EXPECT_EQ(formatTypeFromString("UINT8").value(), FormatType::UINT8);
  // Surrounding spaces, a missing hyphen, an inner space and a dotted capital I (U+0130) are not
  // folded away, so each of these names is unknown.
  for (const char* bad : {"utf8", "UTF8", "hex ", " hex", "", "uint 8", "u\u0130nt8"}) {
    SCOPED_TRACE(::testing::PrintToString(bad));
    const auto result = formatTypeFromString(bad);
    EXPECT_FALSE(result.ok());
    if (result.ok()) continue;
    EXPECT_EQ(result.error().message, "Unknown format type");
  }
}

// The 256 bytes give 512 lower-case hex digits starting 00010203, and HexToBinary turns them back
// into the same bytes.
TEST(Formatter, HexRoundTripsEveryByte) {
  Bytes all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<std::uint8_t>(b));
  const auto text = binaryToHex(all);
  EXPECT_EQ(text.substr(0, 8), "00010203");
  EXPECT_EQ(HexToBinary(text).value(), all);
}

}  // namespace
