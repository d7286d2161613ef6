/*
 * A table of well-formed and ill-formed UTF-8 drives isValidUtf8, sanitizeUtf8, decodeUtf8 and
 * appendUtf8 together, and the second test pins isWhitespace and extendsPrevious. sanitizeUtf8
 * writes one U+FFFD for every byte at which no well-formed sequence starts. A truncated three-byte
 * lead therefore gives two replacements, and a six-byte surrogate pair in CESU form gives six.
 * decodeUtf8 gives code points only for well-formed input, and appendUtf8 encodes them back to the
 * same bytes.
 */
#include "fm_text/Utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// "\xEF\xBF\xBD" is U+FFFD, written once for every byte at which no well-formed sequence starts.
#define FFFD "\xEF\xBF\xBD"

struct Case {
  const char* what;
  std::string text;
  std::string sanitized;
  // Read only for well-formed cases; ill-formed cases leave it empty.
  std::vector<char32_t> codePoints;  // when well-formed
};

// In "truncated before a good sequence", the two bytes of the cut-off lead each give U+FFFD, and
// the two-byte sequence after them is kept as it is.
const Case kCases[] = {
    {"empty", "", "", {}},
    {"ASCII with NUL", std::string("a\0b", 3), std::string("a\0b", 3), {'a', 0, 'b'}},
    {"shortest and longest of each length",
     "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF",
     "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF",
     {0x7F, 0x80, 0x7FF, 0x800, 0xFFFF}},
    {"four bytes",
     "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
     "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
     {0x10000, 0x10FFFF}},
    {"around the surrogates",
     "\xED\x9F\xBF\xEE\x80\x80",
     "\xED\x9F\xBF\xEE\x80\x80",
     {0xD7FF, 0xE000}},
    {"lone continuation byte", "a\x80z", "a" FFFD "z", {}},
    {"overlong two bytes", "\xC0\xAF", FFFD FFFD, {}},
    {"overlong two bytes, C1", "\xC1\xBF", FFFD FFFD, {}},
    {"overlong three bytes", "\xE0\x80\xAF", FFFD FFFD FFFD, {}},
    {"overlong four bytes", "\xF0\x8F\xBF\xBF", FFFD FFFD FFFD FFFD, {}},
    {"surrogate", "\xED\xA0\x80", FFFD FFFD FFFD, {}},
    {"surrogate pair in CESU form", "\xED\xA0\xBD\xED\xB8\x80", FFFD FFFD FFFD FFFD FFFD FFFD, {}},
    {"above U+10FFFF", "\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD, {}},
    {"F5 lead", "\xF5\x80\x80\x80", FFFD FFFD FFFD FFFD, {}},
    {"five-byte lead", "\xF8\x88\x80\x80\x80", FFFD FFFD FFFD FFFD FFFD, {}},
    {"FE and FF", "\xFE\xFF", FFFD FFFD, {}},
    {"truncated at the end", "ok\xE2\x82", "ok" FFFD FFFD, {}},
    {"truncated before ASCII",
     "\xE2\x82"
     "A",
     FFFD FFFD "A",
     {}},
    {"truncated before a good sequence", "\xF0\x9F\xC3\xA9", FFFD FFFD "\xC3\xA9", {}},
    {"lead without its continuation", "\xC3", FFFD, {}},
};

#undef FFFD

TEST(Utf8, IllFormedSequencesAsATable) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // Whether a case is well formed comes from the table itself: it is exactly when sanitizing
    // changes nothing. An ill-formed case added here must therefore list a sanitized text that
    // differs from its input.
    const bool wellFormed = c.sanitized == c.text;
    EXPECT_EQ(fmtext::isValidUtf8(c.text), wellFormed);
    EXPECT_EQ(fmtext::sanitizeUtf8(c.text), c.sanitized);
    EXPECT_TRUE(fmtext::isValidUtf8(fmtext::sanitizeUtf8(c.text)));
    const auto decoded = fmtext::decodeUtf8(c.text);
    if (wellFormed) {
      ASSERT_TRUE(decoded.has_value());
      EXPECT_EQ(*decoded, c.codePoints);
      std::string encoded;
      // Re-encoding each decoded code point must rebuild the original bytes, which also holds for
      // the longest four-byte form, U+10FFFF.
      for (const char32_t codePoint : *decoded) fmtext::appendUtf8(encoded, codePoint);
      EXPECT_EQ(encoded, c.text);
    } else {
      EXPECT_FALSE(decoded.has_value());
    }
  }
}

TEST(Utf8, WhitespaceAndJoiningMarks) {
  for (const char32_t c :
       {U'\t', U'\r', U' ', U'\u0085', U'\u00A0', U'\u2000', U'\u200A', U'\u2028', U'\u3000'}) {
    EXPECT_TRUE(fmtext::isWhitespace(c)) << static_cast<unsigned>(c);
  }
  // Zero-width space, U+180E, U+FEFF and backspace are not whitespace, although U+0085 and
  // no-break space are.
  for (const char32_t c : {U'a', U'\u200B', U'\u180E', U'\uFEFF', U'\u0008'}) {
    EXPECT_FALSE(fmtext::isWhitespace(c)) << static_cast<unsigned>(c);
  }
  for (const char32_t c : {U'\u0301', U'\u200D', U'\uFE0F', U'\U0001F3FB', U'\U000E0100'}) {
    EXPECT_TRUE(fmtext::extendsPrevious(c)) << static_cast<unsigned>(c);
  }
  // U+200D extends the previous character while U+200C does not, and U+1F3FA, just below U+1F3FB,
  // does not extend either.
  for (const char32_t c : {U'e', U'\u0370', U'\u200C', U'\U0001F3FA'}) {
    EXPECT_FALSE(fmtext::extendsPrevious(c)) << static_cast<unsigned>(c);
  }
}

}  // namespace
