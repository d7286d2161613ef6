#include "fm_text/Lowercase.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  std::string text;
  std::string ascii;     // lowercasedAscii
  std::string matching;  // lowercasedForMatching
  std::string unicode;   // lowercased
};

TEST(Lowercase, FamilyAgreesOnAsciiAndDiffersAsDocumented) {
  const Case cases[] = {
      {"", "", "", ""},
      {"StopAfter NEVER 09_-=", "stopafter never 09_-=", "stopafter never 09_-=",
       "stopafter never 09_-="},
      {"@[`{", "@[`{", "@[`{", "@[`{"},  // the neighbours of the letter ranges
      // The Kelvin sign lower-cases to "k", so it matches a key that holds "k".
      {"\u212A", "\u212A", "k", "k"},
      {"sslKey\u212A", "sslkey\u212A", "sslkeyk", "sslkeyk"},
      // Dotted capital I: two characters in full lower-casing, kept when only matching.
      {"\u0130D", "\u0130d", "\u0130d", "i\u0307d"},
      {"\u00C9T\u00C9 \u0391\u0392", "\u00C9t\u00C9 \u0391\u0392", "\u00C9t\u00C9 \u0391\u0392",
       "\u00E9t\u00E9 \u03B1\u03B2"},
      {"\U00010400", "\U00010400", "\U00010400", "\U00010428"},  // outside the BMP
      // Bytes that are not well-formed UTF-8 stay as they are; letters around them still change.
      // (\x42 is "B", \x43 "C", \x62 "b", \x63 "c".)
      {"A\xFF\x42\xE2\x84\x43", "a\xFF\x62\xE2\x84\x63", "a\xFF\x62\xE2\x84\x63",
       "a\xFF\x62\xE2\x84\x63"},
      {"\xE2\x84\xAA\xE2\x84", "\xE2\x84\xAA\xE2\x84", "k\xE2\x84", "k\xE2\x84"},
      {std::string("A\0B", 3), std::string("a\0b", 3), std::string("a\0b", 3),
       std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fmtext::lowercasedAscii(c.text), c.ascii);
    EXPECT_EQ(fmtext::lowercasedForMatching(c.text), c.matching);
    EXPECT_EQ(fmtext::lowercased(c.text), c.unicode);
  }
}

}  // namespace
