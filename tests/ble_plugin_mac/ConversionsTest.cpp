// The conversions between FileMaker values and the handlers' strings and numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "ble_plugin_mac/template/Conversions.h"

namespace hble {
namespace {

// Passes the byte length explicitly, so a zero byte inside `utf8` reaches the text instead of
// ending it.
fmx::Text textOf(const std::string& utf8) {
  fmx::Text text;
  text.AssignWithLength(utf8.data(), static_cast<fmx::uint32>(utf8.size()), fmx::Text::kUtf8);
  return text;
}

// The buffer allows three bytes per unit plus a terminator, and c_str() cuts the copy at the first
// zero byte, dropping the unused tail.
std::string resultText(const fmx::Data& result) {
  std::string bytes(result.GetAsText().GetSize() * 3 + 1, '\0');
  result.GetAsText().GetBytes(bytes.data(), static_cast<fmx::uint32>(bytes.size()));
  return bytes.c_str();
}

// A comma reads as a point, and reading stops at the first character that does not fit. Worked:
// "1,000.5" becomes "1.000.5", stops at the second point and gives 1.0. The smallest subnormal
// "4,9e-324" reads exactly, and "0e-400" is plain zero.
TEST(Conversions, DoublesFromTextReadCommasAsPoints) {
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"2,5", 2.5}, {"2.5s", 2.5}, {"1,000.5", 1.0}, {"  3", 3.0}, {"-0.001", -0.001}, {"0", 0.0},
      {"0e-400", 0.0}, {"4,9e-324", 4.9e-324},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DoubleFromFmxText(textOf(c.text)), c.value);
  }
  // Empty text, text without digits, "nan", ",," and magnitudes beyond double in either direction
  // all give NaN. So "1e-400" gives NaN, not zero.
  for (const char* text : {"", "abc", "nan", "1e999", ",,", "1e-400", "1,5e-400"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(std::isnan(DoubleFromFmxText(textOf(text))));
  }
  // "inf" alone gives infinity, unlike "nan" and "1e999".
  EXPECT_TRUE(std::isinf(DoubleFromFmxText(textOf("inf"))));
}

// Leading blanks and trailing letters are accepted, and text without digits gives 0. 2147483648,
// one past the largest int32, gives 0 rather than a clamped value, while INT32_MIN itself reads.
TEST(Conversions, IntegersFromTextFitThirtyTwoBits) {
  const struct {
    const char* text;
    std::int32_t value;
  } cases[] = {{"24026", 24026}, {"24026abc", 24026}, {" -7", -7},       {"port", 0},
               {"", 0},          {"2147483648", 0},   {"-2147483648", INT32_MIN}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IntFromFmxText(textOf(c.text)), c.value);
  }
}

// A zero unit ends the string, so "ab\0cd" reads "ab". Accented letters and a character outside
// the Basic Multilingual Plane come back unchanged.
TEST(Conversions, TextsStopAtTheirFirstZeroUnit) {
  EXPECT_EQ(StringFromFmxText(textOf(std::string("ab\0cd", 5))), "ab");
  EXPECT_EQ(StringFromFmxText(textOf("Grüße 😀")), "Grüße 😀");
}

// FMResultFromInt gives text, not a number; FMResultFromDouble gives a number that shows as "3". A
// null C string gives empty text.
TEST(Conversions, ResultsAreTextsOrNumbersAsTheirNamesSay) {
  fmx::Data result;
  FMResultFromInt(-50, result);
  EXPECT_EQ(result.GetNativeType(), fmx::Data::kText);
  EXPECT_EQ(resultText(result), "-50");
  FMResultFromDouble(3.0, result);
  EXPECT_EQ(result.GetNativeType(), fmx::Data::kNumber);
  EXPECT_EQ(result.GetAsNumber().AsFloat(), 3.0);
  EXPECT_EQ(resultText(result), "3");
  CStringToFMData(nullptr, result);
  EXPECT_EQ(resultText(result), "");
  CStringToFMData("x", result);
  EXPECT_EQ(resultText(result), "x");

  // Values up to 2^40, negatives included, come back exact as numbers from both UInt642Data and
  // ErrorCode2Data, including those just below and at 2^28.
  const struct {
    std::int64_t value;
    double number;
  } numbers[] = {{0, 0}, {(1 << 28) - 1, (1 << 28) - 1}, {1 << 28, 1 << 28}, {-5, -5},
                 {std::int64_t{1} << 40, 1099511627776.0}};
  for (const auto& n : numbers) {
    SCOPED_TRACE(n.value);
    UInt642Data(n.value, result);
    EXPECT_EQ(result.GetNativeType(), fmx::Data::kNumber);
    EXPECT_EQ(result.GetAsNumber().AsFloat(), n.number);
    ErrorCode2Data(n.value, result);
    EXPECT_EQ(result.GetAsNumber().AsFloat(), n.number);
  }
  Double2Data(0.25, result);
  EXPECT_EQ(result.GetAsNumber().AsFloat(), 0.25);
}

// The array holds one byte per unit plus a terminator, so "abc" gives 4.
TEST(Conversions, CharArraysHoldWhatFitsInOneBytePerUnit) {
  const std::vector<char> ascii = CharsFromFMText(textOf("abc"));
  EXPECT_EQ(ascii.size(), 4u);
  EXPECT_STREQ(ascii.data(), "abc");
  // "ü" takes two bytes: of "aüb" only "aü" fits the three bytes.
  EXPECT_STREQ(CharsFromFMText(textOf("aüb")).data(), "a\xc3\xbc");
  // The Latin variant writes "ü" as the single byte 0xFC, so all of "aüb" fits.
  EXPECT_STREQ(CharsFromFMTextLatin(textOf("aüb")).data(), "a\xfc" "b");
}

// Names must match whole, in any letter case, and the index of the match comes back. A longer text
// such as "longer" does not match, and an empty parameter list gives -1.
TEST(Conversions, NamesAreFoundIgnoringCase) {
  static const char* const kNames[] = {"short", "long", "platform"};
  EXPECT_EQ(FindFMTextInArray(textOf("LONG"), kNames, 3), 1);
  EXPECT_EQ(FindFMTextInArray(textOf("longer"), kNames, 3), -1);
  fmx::DataVect parameters;
  EXPECT_EQ(FindFMTextInArray(parameters, kNames, 3), -1);
  fmx::Data value;
  value.SetAsText(textOf("Platform"), value.GetLocale());
  parameters.PushBack(value);
  EXPECT_EQ(FindFMTextInArray(parameters, kNames, 3), 2);
}

// A value comes back only for a string member of an object. A number member, a missing key, null
// and an array all give nullopt.
TEST(Conversions, JSONStringMembers) {
  const nlohmann::json script = {{"fileName", "Sol"}, {"parameters", 5}};
  EXPECT_EQ(OptionalStringFromJSON(script, "fileName"), "Sol");
  EXPECT_EQ(OptionalStringFromJSON(script, "parameters"), std::nullopt);
  EXPECT_EQ(OptionalStringFromJSON(script, "scriptName"), std::nullopt);
  EXPECT_EQ(OptionalStringFromJSON(nlohmann::json(nullptr), "fileName"), std::nullopt);
  EXPECT_EQ(OptionalStringFromJSON(nlohmann::json::array({"fileName"}), "fileName"), std::nullopt);
  nlohmann::json object;
  StringToJSON(object, "deviceID", "Thermo");
  EXPECT_EQ(object.dump(), R"({"deviceID":"Thermo"})");
}

}  // namespace
}  // namespace hble
