/*
 * Tests the conversions of fmx::Text between UTF-8, ISO 8859-1 and UTF-16 units. Ill-formed input
 * and unpaired surrogates become U+FFFD, and GetBytes writes only whole characters that fit in its
 * buffer. Editing, searching and lowercasing count positions in UTF-16 units. The helpers build
 * texts from bytes or units and read them back, and bytesOf also checks that nothing was written
 * past the buffer size it announced.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fmx/FMX.h"

namespace {

fmx::Text fromUtf8(const std::string& bytes) {
  fmx::Text text;
  text.AssignWithLength(bytes.data(), static_cast<fmx::uint32>(bytes.size()), fmx::Text::kUtf8);
  return text;
}

// Passes the length, so zero units inside the string are kept.
fmx::Text fromUnits(std::u16string units) {
  fmx::Text text;
  text.AssignUnicodeWithLength(reinterpret_cast<const fmx::unit16*>(units.data()),
                               static_cast<fmx::uint32>(units.size()));
  return text;
}

std::u16string unitsOf(const fmx::Text& text) {
  // Sized to the unit count of the text, which GetUnicode fills from position 0.
  std::u16string units(text.GetSize(), u'\0');
  text.GetUnicode(reinterpret_cast<fmx::unit16*>(units.data()), 0, text.GetSize());
  return units;
}

std::string bytesOf(const fmx::Text& text, fmx::uint32 bufferSize, fmx::uint32 position = 0,
                    fmx::uint32 size = fmx::Text::kEnd,
                    fmx::Text::Encoding encoding = fmx::Text::kNative) {
  // Four 'X' bytes after the announced size catch any write beyond it.
  std::vector<char> buffer(bufferSize + 4, 'X');  // guard bytes after the announced size
  text.GetBytes(buffer.data(), bufferSize, position, size, encoding);
  for (std::size_t i = bufferSize; i < buffer.size(); ++i)
    EXPECT_EQ(buffer[i], 'X') << "GetBytes wrote past its buffer at " << i;
  // With size 0 not even a terminator is expected, so the buffer is not read as a string.
  return bufferSize == 0 ? std::string() : std::string(buffer.data());
}

TEST(Text, Utf8RoundTripsThroughUtf16IncludingCharactersAboveBmp) {
  const struct {
    std::string utf8;
    std::u16string units;
  } cases[] = {
      {"", u""},
      {"abc", u"abc"},
      {"\xC3\xA9", u"\u00E9"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},  // a surrogate pair
      {"a\xF0\x90\x80\x80z", u"a\U00010000z"},
  };
  // Each case is checked in both directions: bytes to units, then units back to the same bytes.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.utf8));
    const fmx::Text text = fromUtf8(c.utf8);
    EXPECT_EQ(unitsOf(text), c.units);
    EXPECT_EQ(bytesOf(text, 64), c.utf8);
  }
}

TEST(Text, IllFormedUtf8BecomesReplacementCharacters) {
  const struct {
    std::string bytes;
    std::u16string units;
  } cases[] = {
      {"a\xFF"
       "b",
       u"a\uFFFDb"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"x\xE2\x82", u"x\uFFFD\uFFFD"},                    // truncated at the end
      {"\xE2\x82"
       "a\xF0\x9F\x98",
       u"\uFFFD\uFFFD"
       "a\uFFFD\uFFFD\uFFFD"},                                        // truncated inside
      {"\x80\xBF\xC2", u"\uFFFD\uFFFD\uFFFD"},                        // stray continuation bytes
      {"\xF8\x88\x80\x80\x80z", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFDz"},  // five-byte form
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(unitsOf(fromUtf8(c.bytes)), c.units);
  }
}

TEST(Text, UnpairedSurrogatesComeOutAsReplacementCharacters) {
  EXPECT_EQ(bytesOf(fromUnits(u"a\xD800"
                              u"b"),
                    64),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(bytesOf(fromUnits(u"\xDC00"), 64), "\xEF\xBF\xBD");
  EXPECT_EQ(bytesOf(fromUnits(u"x\xD83D"), 64), "x\xEF\xBF\xBD");  // high surrogate at the end
}

TEST(Text, GetBytesWritesWholeCharactersWithinTheBuffer) {
  const fmx::Text text = fromUtf8(
      "ab\xF0\x9F\x98\x80"
      "c");  // 1+1+4+1 bytes
  // Sizes count the terminator: 1 fits no character, 3 fits "ab", and the four-byte character
  // needs 2 + 4 + 1 = 7.
  EXPECT_EQ(bytesOf(text, 0), "");
  EXPECT_EQ(bytesOf(text, 1), "");
  EXPECT_EQ(bytesOf(text, 3), "ab");
  EXPECT_EQ(bytesOf(text, 6), "ab");  // the four-byte character does not fit in 5
  EXPECT_EQ(bytesOf(text, 7), "ab\xF0\x9F\x98\x80");
  EXPECT_EQ(bytesOf(text, 8),
            "ab\xF0\x9F\x98\x80"
            "c");
  // Positions and sizes count units and are clamped.
  EXPECT_EQ(bytesOf(text, 64, 2, 2), "\xF0\x9F\x98\x80");
  // The units are a, b, the two halves of the pair, then c, so position 4 is c and position 99 is
  // past the end.
  EXPECT_EQ(bytesOf(text, 64, 4), "c");
  EXPECT_EQ(bytesOf(text, 64, 99), "");
  // Half a pair is an unpaired surrogate.
  EXPECT_EQ(bytesOf(text, 64, 3, 1), "\xEF\xBF\xBD");
}

TEST(Text, Iso8859_1BytesInAndOut) {
  const struct {
    std::string latin1;
    std::u16string units;
  } cases[] = {
      {"", u""},
      {"abc", u"abc"},
      {"\xE9t\xE9", u"\u00E9t\u00E9"},
      {"\x80\xA0\xFF", u"\u0080\u00A0\u00FF"},
      {"\xC3\xA9", u"\u00C3\u00A9"},  // UTF-8 bytes read as ISO 8859-1 are two characters
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.latin1);
    fmx::Text text;
    text.AssignWithLength(c.latin1.data(), static_cast<fmx::uint32>(c.latin1.size()),
                          fmx::Text::kIso8859_1);
    EXPECT_EQ(unitsOf(text), c.units);
    // One byte per character plus the terminator.
    EXPECT_EQ(bytesOf(text, static_cast<fmx::uint32>(c.latin1.size()) + 1, 0, fmx::Text::kEnd,
                      fmx::Text::kIso8859_1),
              c.latin1);
  }
  fmx::Text zeroTerminated;
  // Assign reads up to the first zero byte.
  zeroTerminated.Assign("gr\xFC\xDF", fmx::Text::kIso8859_1);
  EXPECT_EQ(unitsOf(zeroTerminated), u"gr\u00FC\u00DF");
}

TEST(Text, Iso8859_1OutputReplacesEachMissingCharacterWithOneQuestionMark) {
  const fmx::Text text = fromUnits(u"a\u20AC\U0001F600\xD800\u00FFz");
  const auto latin1 = [&](fmx::uint32 bufferSize) {
    return bytesOf(text, bufferSize, 0, fmx::Text::kEnd, fmx::Text::kIso8859_1);
  };
  EXPECT_EQ(latin1(64), "a???\xFFz");
  // A buffer of 4 leaves three bytes: the letter, then one question mark for each of the next two
  // characters.
  EXPECT_EQ(latin1(4), "a??");
  EXPECT_EQ(latin1(1), "");
  // Only the UTF-8 forms know characters above U+00FF.
  EXPECT_EQ(bytesOf(text, 64), "a\u20AC\U0001F600\uFFFD\u00FFz");
}

TEST(Text, GetBytesToleratesANullBuffer) {
  // Passes as long as a null buffer with a nonzero size does not crash.
  fromUtf8("abc").GetBytes(nullptr, 10);
}

TEST(Text, AssignUnicodeWithLengthKeepsZeroUnits) {
  const fmx::Text text = fromUnits(std::u16string(u"a\0b", 3));
  EXPECT_EQ(text.GetSize(), 3u);
  fmx::Text zeroTerminated;
  const fmx::unit16 units[] = {'a', 0, 'b'};
  // AssignUnicode stops at the first zero unit, which gives size 1.
  zeroTerminated.AssignUnicode(units);
  EXPECT_EQ(zeroTerminated.GetSize(), 1u);
  fmx::Text fromNull;
  // A null pointer assigns an empty text.
  fromNull.Assign(nullptr);
  EXPECT_EQ(fromNull.GetSize(), 0u);
}

TEST(Text, EditingKeepsPositionsInUnitsAndClamps) {
  fmx::Text text = fromUtf8("ScriptNames( \"\" )");
  // Position 14 is the second quote, so the insertion lands between the quotes; 999 is clamped to
  // the end.
  text.InsertText(fromUtf8("Sol"), 14);
  EXPECT_EQ(bytesOf(text, 64), "ScriptNames( \"Sol\" )");
  text.InsertText(fromUtf8("!"), 999);
  EXPECT_EQ(bytesOf(text, 64), "ScriptNames( \"Sol\" )!");
  // Deleting from 11 with no size removes everything to the end. Below, a start past the end
  // removes nothing and a size past the end is clamped.
  text.DeleteText(11);
  EXPECT_EQ(bytesOf(text, 64), "ScriptNames");
  text.DeleteText(99, 1);
  text.DeleteText(6, 99);
  EXPECT_EQ(bytesOf(text, 64), "Script");
  // Appends units 1 to 3 of the source, which skips the dash.
  text.AppendText(fromUtf8("-abcdef"), 1, 3);
  EXPECT_EQ(bytesOf(text, 64), "Scriptabc");
  fmx::Text part;
  // Copies from position 6 to the end.
  part.SetText(text, 6);
  EXPECT_EQ(bytesOf(part, 64), "abc");
}

TEST(Text, FindWithAndWithoutCase) {
  const fmx::Text list = fromUtf8("\rStart\rÉtape Deux\r");
  EXPECT_EQ(list.Find(fromUtf8("\rStart\r"), 0), 0u);
  EXPECT_EQ(list.Find(fromUtf8("\rstart\r"), 0), fmx::Text::kNotFound);
  EXPECT_EQ(list.FindIgnoringCase(fromUtf8("\rSTART\r"), 0), 0u);
  // Index 6 is the second carriage return, where the match begins.
  EXPECT_EQ(list.FindIgnoringCase(fromUtf8("\rétape deux\r"), 0), 6u);
  // Searching from 2 passes the only "Start", which begins at 1.
  EXPECT_EQ(list.Find(fromUtf8("Start"), 2), fmx::Text::kNotFound);
  EXPECT_EQ(list.Find(fromUtf8(""), 99), fmx::Text::kNotFound);
}

TEST(Text, LowercaseAndEquality) {
  fmx::Text text = fromUtf8("ABC Äß×");
  // Only letters with lowercase forms change, so ß and × stay as they are.
  EXPECT_EQ(bytesOf(text.Lowercase(), 64), "abc äß×");
  EXPECT_TRUE(fromUtf8("ABC Ä").Lowercase() == fromUtf8("abc ä"));
  EXPECT_TRUE(fromUtf8("ΣΩ ДЖ").Lowercase() == fromUtf8("σω дж"));
  EXPECT_TRUE(fromUtf8("a") != fromUtf8("b"));
  EXPECT_FALSE(fromUtf8("a") == fromUtf8("A"));
}

}  // namespace
