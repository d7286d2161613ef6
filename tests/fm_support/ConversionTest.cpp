/*
 * Checks the cFMUtils conversions between UTF-8, UTF-16 and wide strings and the interface's Text,
 * Data, DataVect and BinaryData values, plus its container-stream lookup, solution ids and
 * calculation helpers. Most tests are tables of input and expected output run in a loop, and each
 * row is labelled with SCOPED_TRACE or a streamed message so that a failure names its row. Text is
 * built and read back through the TestText.h helpers, so expectations compare as plain std::string
 * or std::u16string. The last fixture opens a file in an fmhost::Host and passes its environment
 * to the calls that evaluate or read host state.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestText.h"
#include "fm_support/cFMUtils.h"
#include "fmhost/Host.h"

namespace fm_support {
namespace {

using fm_support_testing::text;
using fm_support_testing::units;
using fm_support_testing::unitsText;
using fm_support_testing::utf8;

// Each row goes through both getUTF16data and FMResultFromString, so both must keep an embedded
// NUL and turn ill-formed or cut-off UTF-8 into U+FFFD; the last row holds two bytes of a
// three-byte sequence and yields one replacement.
TEST(Conversion, Utf8ToUtf16KeepsEveryCharacter) {
  const struct {
    std::string utf8;
    std::u16string units;
  } cases[] = {
      {"", u""},
      {"abc", u"abc"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"x\xFFy", u"x\uFFFDy"},  // ill-formed bytes become U+FFFD
      {"\xE2\x82", u"\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.utf8));
    EXPECT_EQ(units(*cFMUtils::getUTF16data(c.utf8)), c.units);
    fmx::Data result;
    cFMUtils::FMResultFromString(c.utf8, result);
    EXPECT_EQ(units(result.GetAsText()), c.units);
    // The result must be stored as text, not merely be readable as text.
    EXPECT_EQ(result.GetNativeType(), fmx::Data::kText);
  }
}

// The rows cover both ends of the 32-bit range. The lowest value is written as -2147483647 - 1
// because the literal 2147483648 does not fit an int before it is negated.
TEST(Conversion, IntegersAreSetAsText) {
  for (const auto& [value, expected] :
       std::vector<std::pair<int, std::string>>{{-300, "-300"},
                                                {0, "0"},
                                                {2147483647, "2147483647"},
                                                {-2147483647 - 1, "-2147483648"}}) {
    SCOPED_TRACE(value);
    fmx::Data result;
    cFMUtils::FMResultFromInt(value, result);
    EXPECT_EQ(utf8(result.GetAsText()), expected);
    // Integers are stored as text, so a caller reading the native type sees kText rather than a
    // number.
    EXPECT_EQ(result.GetNativeType(), fmx::Data::kText);
  }
}

// Unpaired or reversed surrogates each become the three-byte replacement sequence, so the output
// stays well formed. A U+0000 unit ends the conversion, which is why the last row keeps only ab.
TEST(Conversion, Utf16ToUtf8IsAlwaysWellFormed) {
  const struct {
    std::u16string units;
    std::string utf8;
  } cases[] = {
      {u"", ""},
      {u"Sol", "Sol"},
      {u"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {u"a\xD800"
       u"b",
       "a\xEF\xBF\xBD"
       "b"},                                          // lone high surrogate
      {u"\xDC00", "\xEF\xBF\xBD"},                    // lone low surrogate
      {u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // a pair in the wrong order
      {std::u16string(u"ab\0cd", 5), "ab"},           // ends at U+0000
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.utf8));
    EXPECT_EQ(cFMUtils::StringFromFmxText(unitsText(c.units)), c.utf8);
    const std::vector<char> chars = cFMUtils::CharsFromFMText(unitsText(c.units));
    // CharsFromFMText yields at least the terminating NUL even for empty text. The continue keeps
    // back() from being called on an empty vector.
    EXPECT_FALSE(chars.empty());
    if (chars.empty()) continue;
    EXPECT_EQ(chars.back(), '\0');
    // Building from data() stops at the first NUL, which matches the cut at U+0000 in the last
    // row.
    EXPECT_EQ(std::string(chars.data()), c.utf8);
  }
}

// UTF-16 units are copied one per wchar_t, so a character beyond the BMP stays as two surrogate
// values. The text again ends at an embedded NUL.
TEST(Conversion, WideStringsHoldOneUnitPerCharacter) {
  EXPECT_EQ(cFMUtils::WStringFromFMText(unitsText(u"a\U0001F600")),
            (std::wstring{L'a', wchar_t(0xD83D), wchar_t(0xDE00)}));
  EXPECT_EQ(cFMUtils::WStringFromFMText(unitsText(std::u16string(u"ab\0c", 4))), L"ab");
  EXPECT_EQ(cFMUtils::WStringFromFMText(unitsText(u"")), L"");
}

// The count limits how many leading entries are searched: with 2, platform at index 2 is not
// found, and with 0 nothing is. Matching ignores case but not spacing, so auto update misses
// autoupdate.
TEST(Conversion, FindTextInArrayIgnoresLetterCaseOnly) {
  const char* const formats[] = {"long", "short", "platform", "autoupdate"};
  const struct {
    const char* wanted;
    std::uint32_t count;
    std::int32_t index;
  } cases[] = {{"long", 4, 0},         {"SHORT", 4, 1},     {"AutoUpdate", 4, 3},
               {"auto update", 4, -1}, {"platform", 2, -1}, {"long", 0, -1}};
  for (const auto& c : cases)
    EXPECT_EQ(cFMUtils::FindFMTextInArray(text(c.wanted), formats, c.count), c.index) << c.wanted;
}

// The vector starts with one empty Data, yet both the return value and the read-back list show
// only the two strings given.
TEST(Conversion, DataVectorsAndStrings) {
  fmx::DataVectUniquePtr vect;
  vect->PushBack(fmx::Data());
  EXPECT_EQ(cFMUtils::StringVectorToDataVect(vect, {"a", "b\xF0\x9F\x98\x80"}), 2u);
  EXPECT_EQ(cFMUtils::StringVectorFromDataVect(*vect),
            (std::vector<std::string>{"a", "b\xF0\x9F\x98\x80"}));
  // Each element is followed by a carriage return, the last one included; an empty vector gives an
  // empty string.
  EXPECT_EQ(cFMUtils::StringCRFromDataVect(*vect), "a\rb\xF0\x9F\x98\x80\r");
  EXPECT_EQ(cFMUtils::StringCRFromDataVect(fmx::DataVect()), "");
  EXPECT_EQ(utf8(*cFMUtils::FMXTextUniquePtrFromString("n\xC3\xA4tive")), "n\xC3\xA4tive");
}

// findDataStream returns -1 for a container with no streams. With stream sizes 10, 30 and 30 it
// reports 1, the first of the two largest.
TEST(Conversion, ContainerStreams) {
  fmx::BinaryData binary;
  EXPECT_EQ(cFMUtils::findDataStream(binary), -1);
  const std::vector<char> bytes(30, 'x');
  binary.Add(fmx::QuadChar('A', 'A', 'A', 'A'), 10, bytes.data());
  binary.Add(fmx::QuadChar('B', 'B', 'B', 'B'), 30, bytes.data());
  binary.Add(fmx::QuadChar('C', 'C', 'C', 'C'), 30, bytes.data());
  EXPECT_EQ(cFMUtils::findDataStream(binary), 1);

  std::vector<char> buffer(30, '\0');
  std::uint64_t size = 10;
  // Stream 0 holds 10 bytes, and asking for exactly 10 succeeds while asking for 11 fails.
  EXPECT_EQ(cFMUtils::GetBinaryDataFromFMBinary(buffer.data(), size, binary, 0), fmx::kNoError);
  EXPECT_EQ(std::string(buffer.data(), 10), std::string(10, 'x'));
  size = 11;
  EXPECT_NE(cFMUtils::GetBinaryDataFromFMBinary(buffer.data(), size, binary, 0), fmx::kNoError);
  size = 0x100000000ull;  // more than the interface can count
  // Cut to 32 bits this size would be 0, so the call has to report an error instead of reading
  // nothing.
  EXPECT_NE(cFMUtils::GetBinaryDataFromFMBinary(buffer.data(), size, binary, 1), fmx::kNoError);
}

// The id is the file's folder name followed by the file name. A folder named as a zero-padded
// year-month-day is left out, but a one-digit month or a letter in the day keeps it. A bare file
// name with no folder repeats the name.
TEST(Conversion, SolutionIds) {
  const struct {
    const char* path;
    const char* id;
  } cases[] = {
      {"/a/2024-01-31/Sol.fmp12", "Sol.fmp12"},
      {"/a/Folder/Sol.fmp12", "FolderSol.fmp12"},
      {"Sol.fmp12", "Sol.fmp12Sol.fmp12"},
      {"/a/2024-1-31/Sol.fmp12", "2024-1-31Sol.fmp12"},
      {"/a/2024-01-3x/Sol.fmp12", "2024-01-3xSol.fmp12"},
      {"2024-01-31/Sol.fmp12", "Sol.fmp12"},
  };
  for (const auto& c : cases) EXPECT_EQ(cFMUtils::createSolutionID(c.path), c.id) << c.path;
}

// The host runs as a client, and its configured user name is what UserName and getFileID return
// below.
class WithHost : public ::testing::Test {
 protected:
  fmhost::Host host{fmhost::HostConfig{60, fmx::kHostTypeClient, "Anna"}};
};

// A calculation that does not parse gives ? rather than an error code. An unknown key gives an
// empty string from the string helper but a nonzero code from getFromEnvironment.
TEST_F(WithHost, EvaluatesInTheCallersEnvironment) {
  host.openFile("file:/Macintosh HD/Users/x/Sol.fmp12", {"Start"});
  const auto env = host.environment();
  EXPECT_EQ(cFMUtils::evaluateCalculation("1 + 2 & \"\xC3\xA9\"", *env), "3\xC3\xA9");
  EXPECT_EQ(cFMUtils::evaluateCalculation("1 +", *env), "?");
  EXPECT_EQ(cFMUtils::getFromEnvironmentAsString(*env, "UserName"), "Anna");
  EXPECT_EQ(cFMUtils::getFromEnvironmentAsString(*env, "NoSuchThing"), "");
  fmx::Data result;
  EXPECT_NE(cFMUtils::getFromEnvironment(*env, "NoSuchThing", result), 0);
  // getFileID drops the extension, turns the colon-slash after file into one dash and each later
  // slash into a dash, then appends the user name.
  EXPECT_EQ(cFMUtils::getFileID(*env), "file-Macintosh HD-Users-x-SolAnna");
}

}  // namespace
}  // namespace fm_support
