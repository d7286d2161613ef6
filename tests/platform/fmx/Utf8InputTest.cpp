#include <gtest/gtest.h>
#include <utf8.h>

#include <cstdint>
#include <iterator>
#include <random>
#include <string>

#include "fmx/FMX.h"
#include "fmx/Utf16.h"

// UTF-8 coming in: ASCII is widened a word at a time and everything else decoded a sequence
// at a time, so these cases sit on the edges between the two.
namespace {

std::u16string unitsOf(const fmx::Text& text) {
  std::u16string units(text.GetSize(), u'\0');
  text.GetUnicode(reinterpret_cast<fmx::unit16*>(units.data()), 0, text.GetSize());
  return units;
}

std::u16string throughText(const std::string& bytes) {
  fmx::Text text;
  text.AssignWithLength(bytes.data(), static_cast<fmx::uint32>(bytes.size()), fmx::Text::kUtf8);
  return unitsOf(text);
}

// The rule written the plain way: well-formed stretches as they are, one U+FFFD for each byte
// where an ill-formed sequence starts, and on at the byte after it.
std::u16string reference(const std::string& bytes) {
  std::u16string out;
  for (auto next = bytes.begin(); next != bytes.end();) {
    const auto invalid = utf8::find_invalid(next, bytes.end());
    utf8::unchecked::utf8to16(next, invalid, std::back_inserter(out));
    if (invalid == bytes.end()) break;
    out += u'\uFFFD';
    next = invalid + 1;
  }
  return out;
}

TEST(Utf8Input, AsciiWordsMeetOtherCharactersAtEveryEdge) {
  const std::string seven = "abcdefg";
  const std::string eight = "abcdefgh";
  const std::u16string seven16 = u"abcdefg";
  const std::u16string eight16 = u"abcdefgh";
  const struct {
    std::string bytes;
    std::u16string units;
  } cases[] = {
      {seven + "\xC3\xA9", seven16 + u"\u00E9"},                    // split across the first word
      {eight + "\xC3\xA9", eight16 + u"\u00E9"},                    // right after a whole word
      {"\xC3\xA9" + eight + eight, u"\u00E9" + eight16 + eight16},  // words after a character
      {seven + "\xF0\x9F\x98\x80" + eight, seven16 + u"\U0001F600" + eight16},
      {eight + eight + "\xF0\x9F\x98\x80", eight16 + eight16 + u"\U0001F600"},
      {eight + "\xF0\x9F\x98", eight16 + u"\uFFFD\uFFFD\uFFFD"},  // truncated at the end
      {eight + "\x80" + eight, eight16 + u"\uFFFD" + eight16},    // stray continuation
      {eight + "\xFF" + seven, eight16 + u"\uFFFD" + seven16},
      {std::string("abc\0def\0", 8) + "\x7F", std::u16string(u"abc\0def\0", 8) + u"\u007F"},
      // The smallest and largest of each length.
      {"\xC2\x80\xDF\xBF", u"\u0080\u07FF"},
      {"\xE0\xA0\x80\xEF\xBF\xBF", u"\u0800\uFFFF"},
      {"\xED\x9F\xBF\xEE\x80\x80", u"\uD7FF\uE000"},  // around the surrogates
      {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", u"\U00010000\U0010FFFF"},
      // Ill-formed: each byte where one starts is one U+FFFD.
      {"\xC0\x80" + eight, u"\uFFFD\uFFFD" + eight16},  // overlong two-byte
      {"\xC1\xBF", u"\uFFFD\uFFFD"},
      {"\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},            // overlong three-byte
      {"\xF0\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // overlong four-byte
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // a surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xF5\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xF8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xE2\x82" + eight, u"\uFFFD\uFFFD" + eight16},  // cut short by ASCII
      {"\xC3\xC3\xA9", u"\uFFFD\u00E9"},                // a lead byte where a trail belongs
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(throughText(c.bytes), c.units);
    EXPECT_EQ(c.units, reference(c.bytes));
  }
}

TEST(Utf8Input, AgreesWithThePlainRuleOnMixedBytes) {
  // Bytes that matter to a decoder, mixed with runs of ASCII long enough to fill words and
  // whole blocks of them.
  const unsigned char alphabet[] = {'a',  'Z',  0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                    0xC0, 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  std::mt19937 random(20261214);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 1);
  std::uniform_int_distribution<int> length(0, 48);
  std::uniform_int_distribution<int> asciiRun(0, 40);
  std::u16string reused;
  for (int round = 0; round < 20000; ++round) {
    std::string bytes;
    for (int n = length(random); n > 0; --n) {
      bytes += static_cast<char>(alphabet[pick(random)]);
      if (n % 7 == 0) bytes.append(static_cast<std::size_t>(asciiRun(random)), 'q');
    }
    fmx::utf16::assignFromUtf8(bytes, reused);
    const std::u16string expected = reference(bytes);
    if (reused != expected || fmx::utf16::fromUtf8(bytes) != expected) {
      ADD_FAILURE() << "differs on " << ::testing::PrintToString(bytes);
      return;
    }
  }
}

// ASCII widens a block at a time: one other character at any place in a long run, whatever
// block it falls in or straddles, must come out as itself with every byte around it.
TEST(Utf8Input, OneOtherCharacterAnywhereInALongAsciiRun) {
  for (const std::string other : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xFF"}) {
    for (std::size_t at = 0; at <= 80; ++at) {
      std::string bytes(80, 'a');
      for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
      bytes.insert(at, other);
      SCOPED_TRACE(::testing::PrintToString(other) + " at " + std::to_string(at));
      ASSERT_EQ(throughText(bytes), reference(bytes));
    }
  }
}

TEST(Utf8Input, ReassigningAShorterTextLeavesNothingOfTheLongerOne) {
  fmx::Text text;
  const std::string longer(300, 'x');
  text.AssignWithLength(longer.data(), static_cast<fmx::uint32>(longer.size()), fmx::Text::kUtf8);
  text.AssignWithLength("\xC3\xA9t\xC3\xA9", 5, fmx::Text::kUtf8);
  EXPECT_EQ(unitsOf(text), u"\u00E9t\u00E9");
  text.AssignWithLength("", 0, fmx::Text::kUtf8);
  EXPECT_EQ(text.GetSize(), 0u);
}

}  // namespace
