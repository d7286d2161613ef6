/*
 * Checks the encoding layer on its own: the name and default terminator of each encoding number,
 * EncodeString and DecodeString between UTF-8 text and wire bytes, the fmx::Text forms Text2Binary
 * and Binary2Text, wholeCharacterLength for splitting partly received bytes, and the hex and
 * byte-swap helpers. Most tests are tables of input, encoding and expected error or output, and an
 * output is compared only when no error is expected. The bytes and text helpers build raw wire
 * data and UTF-8 fmx::Text values for those tables.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fm_support/cFMUtils.h"
#include "net_plugin/encoding/Conversions.h"
#include "net_plugin/encoding/DataEncoding.h"

namespace halyon {
namespace {

// Builds wire data from integers so that zero bytes and bytes above 127 can be written inline;
// each value is truncated to char.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// Wraps a UTF-8 test string as fmx::Text, passing its length explicitly rather than relying on a
// terminating zero.
fmx::Text text(const std::string& utf8) {
  fmx::Text t;
  t.AssignWithLength(utf8.data(), static_cast<fmx::uint32>(utf8.size()), fmx::Text::kUtf8);
  return t;
}

TEST(Encodings, NamesAndDefaultTerminators) {
  // Encodings are numbered 0 to 5; only Hex gives its default terminator as hex digits, and
  // numbers outside that range are refused by name lookup, encoding and decoding alike.
  const struct {
    int encoding;
    const char* name;
    const char* terminator;
  } cases[] = {
      {0, "UTF-16", "\r\n"}, {1, "UTF-8", "\r\n"},    {2, "Hex", "0D0A"},
      {3, "ASCII", "\r\n"},  {4, "UTF-16BE", "\r\n"}, {5, "UTF-16LE", "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    fmx::Text name;
    ASSERT_TRUE(GetEncodingName(c.encoding, name));
    EXPECT_EQ(fm_support::cFMUtils::StringFromFmxText(name), c.name);
    EXPECT_EQ(getDefaultTerminator(c.encoding), c.terminator);
  }
  for (int invalid : {-1, 6, 100}) {
    SCOPED_TRACE(invalid);
    fmx::Text name;
    EXPECT_FALSE(GetEncodingName(invalid, name));
    std::string out;
    EXPECT_EQ(EncodeString("x", out, invalid), ConversionError::kInvalidEncoding);
    EXPECT_EQ(DecodeString("x", invalid, out), ConversionError::kInvalidEncoding);
    EXPECT_STREQ(conversionErrorText(ConversionError::kInvalidEncoding), "Invalid encoding");
  }
}

// Encoding takes UTF-8 text: plain UTF-16 gives big-endian bytes like UTF-16BE, ASCII writes one ?
// per character however many bytes it takes, Hex reads digit pairs of either case, and invalid
// UTF-8 fails for the UTF-16 and ASCII targets.
TEST(Encodings, Encode) {
  const struct {
    const char* what;
    std::string text;
    int encoding;
    ConversionError error;
    std::string wire;
  } cases[] = {
      {"UTF-16 is big-endian", "AZ", kEncodingUtf16, ConversionError::kNone, bytes({0, 65, 0, 90})},
      {"UTF-16BE as UTF-16", "AZ", kEncodingUtf16BE, ConversionError::kNone, bytes({0, 65, 0, 90})},
      {"UTF-16LE", "AZ", kEncodingUtf16LE, ConversionError::kNone, bytes({65, 0, 90, 0})},
      {"surrogate pair", "\xf0\x9f\x98\x80", kEncodingUtf16, ConversionError::kNone,
       bytes({0xD8, 0x3D, 0xDE, 0x00})},
      {"UTF-8 as it is", "caf\xc3\xa9", kEncodingUtf8, ConversionError::kNone, "caf\xc3\xa9"},
      {"one ? per character", "caf\xc3\xa9!", kEncodingAscii, ConversionError::kNone, "caf?!"},
      {"emoji is one character", "\xf0\x9f\x98\x80", kEncodingAscii, ConversionError::kNone, "?"},
      {"hex of either case", "0d0A", kEncodingHex, ConversionError::kNone, bytes({13, 10})},
      {"empty hex", "", kEncodingHex, ConversionError::kNone, ""},
      {"odd hex", "0d0", kEncodingHex, ConversionError::kOddHexLength, ""},
      {"bad hex digit", "0G", kEncodingHex, ConversionError::kInvalidHexCharacter, ""},
      {"bad UTF-8 to UTF-16", "a\xff", kEncodingUtf16LE, ConversionError::kInvalidUtf8, ""},
      {"bad UTF-8 to ASCII", "a\xc3", kEncodingAscii, ConversionError::kInvalidUtf8, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string wire;
    EXPECT_EQ(EncodeString(c.text, wire, c.encoding), c.error);
    // On an error the wire is not compared, so what EncodeString leaves in it after a failure is
    // not checked.
    if (c.error == ConversionError::kNone) {
      EXPECT_EQ(wire, c.wire);
    }
  }
  EXPECT_STREQ(conversionErrorText(ConversionError::kOddHexLength), "Input length must be even");
  EXPECT_STREQ(conversionErrorText(ConversionError::kInvalidHexCharacter), "Invalid hex character");
}

// Decoding refuses an odd byte count for every UTF-16 form but repairs bad content: an unpaired
// surrogate or invalid UTF-8 becomes U+FFFD, ASCII passes bytes through and repairs them as UTF-8,
// and Hex writes lower-case digits.
TEST(Encodings, Decode) {
  const struct {
    const char* what;
    std::string wire;
    int encoding;
    ConversionError error;
    std::string text;
  } cases[] = {
      {"UTF-16 odd size", bytes({0, 65, 0}), kEncodingUtf16, ConversionError::kInvalidDataSize, ""},
      {"UTF-16BE odd size", bytes({0, 65, 0}), kEncodingUtf16BE, ConversionError::kInvalidDataSize,
       ""},
      {"UTF-16LE odd size", bytes({65, 0, 90}), kEncodingUtf16LE,
       ConversionError::kInvalidDataSize, ""},
      {"UTF-16 pair", bytes({0xD8, 0x3D, 0xDE, 0x00}), kEncodingUtf16, ConversionError::kNone,
       "\xf0\x9f\x98\x80"},
      {"unpaired surrogate", bytes({0xD8, 0x3D, 0, 65}), kEncodingUtf16BE, ConversionError::kNone,
       "\xef\xbf\xbd" "A"},
      {"hex is lower case", bytes({222, 173}), kEncodingHex, ConversionError::kNone, "dead"},
      {"CR LF as hex", bytes({13, 10}), kEncodingHex, ConversionError::kNone, "0d0a"},
      {"UTF-8 as it is", "caf\xc3\xa9", kEncodingUtf8, ConversionError::kNone, "caf\xc3\xa9"},
      {"invalid UTF-8 becomes U+FFFD", "a\xff" "b", kEncodingUtf8, ConversionError::kNone,
       "a\xef\xbf\xbd" "b"},
      {"ASCII passes bytes, repaired", "a\xc3", kEncodingAscii, ConversionError::kNone,
       "a\xef\xbf\xbd"},
      {"empty", "", kEncodingUtf16, ConversionError::kNone, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out;
    EXPECT_EQ(DecodeString(c.wire, c.encoding, out), c.error);
    if (c.error == ConversionError::kNone) {
      EXPECT_EQ(out, c.text);
    }
  }
}

TEST(Encodings, RoundTripsKeepEveryCharacter) {
  // Long text outside ASCII: nothing may be cut on its way through a FileMaker text.
  std::string sample;
  // Each repeat holds a 2-, 3- and 4-byte UTF-8 character and an x, 10 bytes, so 2000 repeats make
  // 20000 bytes.
  for (int i = 0; i < 2000; ++i) sample += "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80x";
  // ASCII is left out because it turns each non-ASCII character into ?, so that text would not
  // come back.
  for (int encoding : {kEncodingUtf16, kEncodingUtf8, kEncodingUtf16BE, kEncodingUtf16LE}) {
    SCOPED_TRACE(encoding);
    std::string wire;
    ASSERT_EQ(Text2Binary(text(sample), encoding, wire), ConversionError::kNone);
    fmx::Text back;
    ASSERT_EQ(Binary2Text(wire, encoding, back), ConversionError::kNone);
    EXPECT_EQ(fm_support::cFMUtils::StringFromFmxText(back), sample);
  }
  std::string wire;
  ASSERT_EQ(Text2Binary(text("00ff7F"), kEncodingHex, wire), ConversionError::kNone);
  fmx::Text back;
  ASSERT_EQ(Binary2Text(wire, kEncodingHex, back), ConversionError::kNone);
  // Hex decodes to lower case, so the upper-case F given in the input comes back as f.
  EXPECT_EQ(fm_support::cFMUtils::StringFromFmxText(back), "00ff7f");
}

// Received bytes cut anywhere and taken up to a whole character: the piece and the rest (with
// the bytes held back) decode to the text, nothing replaced.
TEST(Encodings, PiecesCutAtWholeCharactersDecodeToTheWholeText) {
  const std::string sample =
      "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"
      "b\xf0\x9f\x98\x80";
  for (int encoding :
       {kEncodingUtf16, kEncodingUtf8, kEncodingUtf16BE, kEncodingUtf16LE, kEncodingHex}) {
    SCOPED_TRACE(encoding);
    // Hex takes the bytes as they come.
    std::string wire = sample;
    if (encoding != kEncodingHex) {
      ASSERT_EQ(EncodeString(sample, wire, encoding), ConversionError::kNone);
    }
    std::string whole;
    ASSERT_EQ(DecodeString(wire, encoding, whole), ConversionError::kNone);
    // Every cut from 0 to the full size is tried; the bytes past length are decoded with the rest,
    // so a held-back partial character rejoins its remaining bytes.
    for (std::size_t cut = 0; cut <= wire.size(); ++cut) {
      SCOPED_TRACE(cut);
      const std::size_t length =
          wholeCharacterLength(std::string_view(wire).substr(0, cut), encoding);
      ASSERT_LE(length, cut);
      // At most 3 bytes may be held back, as many as a partial 4-byte UTF-8 character or a partial
      // UTF-16 surrogate pair can leave.
      EXPECT_LE(cut - length, 3u);
      std::string piece;
      std::string rest;
      ASSERT_EQ(DecodeString(wire.substr(0, length), encoding, piece), ConversionError::kNone);
      ASSERT_EQ(DecodeString(wire.substr(length), encoding, rest), ConversionError::kNone);
      EXPECT_EQ(piece + rest, whole);
    }
  }
  // A byte that starts no character decodes alone: it is not held back.
  EXPECT_EQ(wholeCharacterLength("ab\xff", kEncodingUtf8), 3u);
  // The three continuation bytes follow no lead byte, so none of them is held back and all 5 bytes
  // count.
  EXPECT_EQ(wholeCharacterLength("ab\x80\x80\x80", kEncodingUtf8), 5u);
  EXPECT_EQ(wholeCharacterLength("", kEncodingUtf16LE), 0u);
  // In ASCII every byte is a character, also one that would begin UTF-8.
  EXPECT_EQ(wholeCharacterLength("x\xe9", kEncodingAscii), 2u);
  EXPECT_EQ(wholeCharacterLength("x\xf0\x9f", kEncodingAscii), 3u);
}

// Bytes of a stream that ended inside a UTF-16 character: the whole characters stay, and the
// odd byte becomes one U+FFFD, as an unpaired surrogate does.
TEST(Encodings, AStreamEndingInsideAUtf16CharacterKeepsTheWholeOnes) {
  const struct {
    const char* what;
    std::string wire;
    int encoding;
    std::string text;
  } cases[] = {
      {"UTF-16", bytes({0, 97, 0, 98, 0}), kEncodingUtf16, "ab\xef\xbf\xbd"},
      {"UTF-16BE", bytes({0, 97, 0, 98, 0}), kEncodingUtf16BE, "ab\xef\xbf\xbd"},
      {"UTF-16LE", bytes({97, 0, 98, 0, 99}), kEncodingUtf16LE, "ab\xef\xbf\xbd"},
      {"only the odd byte", bytes({97}), kEncodingUtf16LE, "\xef\xbf\xbd"},
      {"after a high surrogate", bytes({0xD8, 0x3D, 0xDE}), kEncodingUtf16BE,
       "\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fmx::Text out;
    // Binary2Text accepts the odd trailing byte; after a lone high surrogate, the surrogate and
    // the odd byte each become one U+FFFD.
    ASSERT_EQ(Binary2Text(c.wire, c.encoding, out), ConversionError::kNone);
    EXPECT_EQ(fm_support::cFMUtils::StringFromFmxText(out), c.text);
    // A datagram has no such end: the one decoder still refuses its half character.
    std::string refused;
    EXPECT_EQ(DecodeString(c.wire, c.encoding, refused), ConversionError::kInvalidDataSize);
  }
}

TEST(Encodings, HexHelpers) {
  const struct {
    const char* text;
    bool hex;
  } cases[] = {{"", true}, {"0D0a", true}, {"abc", false}, {"0x", false}, {"\xc3\xa9\xc3\xa9", false}};
  // The empty string counts as hex, while odd length, a non-digit character and non-ASCII text do
  // not, for both the fmx::Text and the string_view overloads.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsHexString(text(c.text)), c.hex);
    EXPECT_EQ(IsHexString(std::string_view(c.text)), c.hex);
  }
  // bin2hex writes two lower-case, zero-padded digits per byte.
  EXPECT_EQ(bin2hex(bytes({0, 15, 16, 255})), "000f10ff");
  char digit = 0;
  EXPECT_EQ(number2hex(11, digit), ConversionError::kNone);
  EXPECT_EQ(digit, 'b');
  // number2hex accepts only the values 0 to 15, refusing 16 and negatives.
  EXPECT_EQ(number2hex(16, digit), ConversionError::kNotAHexDigitValue);
  EXPECT_EQ(number2hex(-1, digit), ConversionError::kNotAHexDigitValue);
  std::string swapped;
  // swap_utf16_endianness exchanges the bytes of each pair and refuses an odd size.
  EXPECT_EQ(swap_utf16_endianness(swapped, bytes({1, 2, 3, 4})), ConversionError::kNone);
  EXPECT_EQ(swapped, bytes({2, 1, 4, 3}));
  EXPECT_EQ(swap_utf16_endianness(swapped, bytes({1, 2, 3})), ConversionError::kInvalidDataSize);
}

}  // namespace
}  // namespace halyon
