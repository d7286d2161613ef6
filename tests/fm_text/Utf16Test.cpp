/*
 * Tests the conversions between UTF-8 and UTF-16. utf16FromUtf8 writes one U+FFFD for each broken
 * sequence: a truncated lead, an overlong form or an encoded surrogate gives a single replacement
 * however many bytes it spans, while each stray continuation byte gives its own. utf8FromUtf16
 * keeps well-formed pairs and NULs and turns each unpaired surrogate into the three bytes of
 * U+FFFD. A replacement never swallows the character that follows it.
 */
#include "fm_text/Utf16.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf16, FromUtf8MarksEachBrokenSequenceOnce) {
  const struct {
    const char* what;
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"empty", "", u""},
      {"NUL kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"BMP and beyond", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u"\u00E9\u20AC\U0001F600"},
      {"truncated sequence before ASCII",
       "\xE2\x82"
       "A",
       u"\uFFFDA"},
      {"overlong form with its continuation",
       "\xC0\xAF"
       "b",
       u"\uFFFDb"},
      {"surrogate", "\xED\xA0\x80", u"\uFFFD"},
      {"stray continuation bytes", "\x80\x80", u"\uFFFD\uFFFD"},
      {"truncated at the end", "x\xF0\x9F\x98", u"x\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fmtext::utf16FromUtf8(c.utf8), c.utf16);
  }
}

// In "two highs, then a low", only the first high is unpaired; the second pairs with the low and
// is encoded as one four-byte character.
TEST(Utf16, ToUtf8ReplacesUnpairedSurrogates) {
  const struct {
    const char* what;
    std::u16string utf16;
    std::string utf8;
  } cases[] = {
      {"empty", u"", ""},
      {"pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"NUL kept", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
      {"lone high", std::u16string{0xD83D, u'x'}, "\xEF\xBF\xBDx"},
      {"lone low", std::u16string{0xDE00}, "\xEF\xBF\xBD"},
      {"high at the end", std::u16string{u'x', 0xD83D}, "x\xEF\xBF\xBD"},
      {"low before high", std::u16string{0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"two highs, then a low", std::u16string{0xD83D, 0xD83D, 0xDE00},
       "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"last BMP units", u"\uFFFF\uE000\uD7FF", "\xEF\xBF\xBF\xEE\x80\x80\xED\x9F\xBF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fmtext::utf8FromUtf16(c.utf16), c.utf8);
  }
}

}  // namespace
