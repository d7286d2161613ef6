/*
 * Checks fmtext's hex-digit and ASCII lower-casing helpers in both their char and char32_t forms.
 * The first test compares all 256 byte values with expectations computed in the loop: 0 to 9 and a
 * to f map to 0 to 15, A to F map to 10 to 15, everything else maps to -1, and only A to Z are
 * lowered by 32. The second test shows that code points past ASCII, look-alike capitals and digits
 * included, are left alone.
 */
#include "fm_text/Characters.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Every byte value, as char and as code point, against the sets the names promise.
TEST(Characters, HexDigitsAndAsciiLowerCaseOverAllBytes) {
  const std::string digits = "0123456789abcdef";
  for (int value = 0; value < 256; ++value) {
    SCOPED_TRACE(value);
    // Where char is signed, bytes above 127 become negative, and these must still map to -1 and
    // stay unchanged.
    const char byte = static_cast<char>(value);
    const auto codePoint = static_cast<char32_t>(value);
    const auto lowerDigit = digits.find(byte);
    const int expected = lowerDigit != std::string::npos ? static_cast<int>(lowerDigit)
                         : value >= 'A' && value <= 'F'  ? value - 'A' + 10
                                                         : -1;
    EXPECT_EQ(fmtext::hexDigitValue(byte), expected);
    EXPECT_EQ(fmtext::hexDigitValue(codePoint), expected);
    EXPECT_EQ(fmtext::isHexDigit(byte), expected >= 0);
    EXPECT_EQ(fmtext::isHexDigit(codePoint), expected >= 0);

    const bool upper = value >= 'A' && value <= 'Z';
    EXPECT_EQ(fmtext::lowercaseAscii(byte), upper ? static_cast<char>(value + 32) : byte);
    EXPECT_EQ(fmtext::lowercaseAscii(codePoint), upper ? codePoint + 32 : codePoint);
  }
}

TEST(Characters, CodePointsBeyondAsciiAreNeitherDigitsNorLowerCased) {
  for (const char32_t c : {U'\u0130', U'\u212A', U'\uFF21', U'\uFF10', U'\U0001D400'}) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    EXPECT_FALSE(fmtext::isHexDigit(c));
    EXPECT_EQ(fmtext::hexDigitValue(c), -1);
    EXPECT_EQ(fmtext::lowercaseAscii(c), c);
  }
}

}  // namespace
