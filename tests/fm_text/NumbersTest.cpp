/*
 * Tests for the fm_text number readers and the seconds writer. parseLeadingInt32 and
 * parseLeadingDouble read a number at the front of a text and ignore what follows, while
 * parseFloat takes a text only when all of it is one number. None of the readers accepts a value
 * it cannot hold. For the integer reader that means anything outside 32 bits; for the double
 * reader it means overflow or a nonzero text that rounds to zero. secondsText writes a double so
 * that it reads back exactly, adding ".0" only to finite whole numbers not shown with an exponent.
 */
#include "fm_text/Numbers.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace {

TEST(Numbers, LeadingIntegersReadAsStrtolDoesWithin32Bits) {
  struct Case {
    std::string_view text;
    std::optional<std::int32_t> value;
  };
  // Only decimal digits are read, so "0x10" stops at "x" and gives 0, and "1.5" stops at the point
  // and gives 1. Only one sign is taken, so "+-1" finds no digit and is refused.
  const Case cases[] = {
      {"30", 30},
      {"  \t-7", -7},
      {"+12", 12},
      {"007", 7},
      {"42abc", 42},
      {"5 seconds", 5},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"abc", std::nullopt},
      {"1.5", 1},
      {"0x10", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(fmtext::parseLeadingInt32(c.text), c.value);
  }
}

TEST(Numbers, FloatsReadAsStrtofDoes) {
  using fmtext::parseFloat;
  EXPECT_EQ(parseFloat("2.5"), 2.5f);
  EXPECT_EQ(parseFloat("-1e3"), -1000.0f);
  EXPECT_EQ(parseFloat("0x10"), 16.0f);
  EXPECT_TRUE(std::isinf(*parseFloat("INF")));
  EXPECT_TRUE(std::isnan(*parseFloat("nan")));
  // Spaces on either side, a comma or a second point leave text over, so each of these is refused.
  for (const char* text : {"", " 1", "\t1", "1 ", "1,5", "1.5.", "abc", "--1"}) {
    EXPECT_FALSE(parseFloat(text).has_value()) << '"' << text << '"';
  }
  // An inner NUL counts as text left over here. parseLeadingDouble instead stops at the NUL and
  // still reads 7.
  EXPECT_FALSE(parseFloat(std::string_view("1\0"
                                           "2",
                                           3))
                   .has_value());
  EXPECT_FALSE(parseFloat(std::string_view("\0"
                                           "1",
                                           2))
                   .has_value());
}

TEST(SecondsText, WholeNumbersEndInPointZero) {
  EXPECT_EQ(fmtext::secondsText(10.0), "10.0");
  EXPECT_EQ(fmtext::secondsText(0.0), "0.0");
  // The float 0.1 widened to a double is shown with every digit the double needs to read back
  // unchanged.
  EXPECT_EQ(fmtext::secondsText(static_cast<double>(0.1f)), "0.10000000149011612");
  EXPECT_EQ(fmtext::secondsText(2.5), "2.5");
}

// The two log lines that show seconds once had texts of their own; these pin the cases where
// a careless ".0" would be wrong.
TEST(SecondsText, ExponentsAndNonFiniteValuesTakeNoSuffix) {
  // A ".0" is added only where the text has no exponent and is a finite number. So -0.0 keeps its
  // sign and gains ".0", while 1e21 and denorm_min ("5e-324") stay as they are.
  const struct {
    double seconds;
    const char* text;
  } cases[] = {
      {1e21, "1e+21"},
      {-0.0, "-0.0"},
      {3.4028234663852886e38, "3.4028234663852886e+38"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fmtext::secondsText(c.seconds), c.text);
  }
}

}  // namespace

namespace {

TEST(Numbers, LeadingDoublesReadAsStrtodDoes) {
  using fmtext::parseLeadingDouble;
  const struct {
    const char* text;
    double value;
  } numbers[] = {
      {"2.5", 2.5},     {"2.5s", 2.5},   {" \t\r\n-1e3x", -1000.0}, {"1.000.5", 1.0},
      {"+.5", 0.5},     {"0x10", 16.0},  {"3", 3.0},                {"0e-400", 0.0},
      {"-0.0", -0.0},   {"4.9e-324", 4.9e-324},
  };
  for (const auto& number : numbers) {
    SCOPED_TRACE(number.text);
    ASSERT_TRUE(parseLeadingDouble(number.text).has_value());
    EXPECT_EQ(*parseLeadingDouble(number.text), number.value);
  }
  EXPECT_TRUE(std::isinf(*parseLeadingDouble("INF")));
  EXPECT_LT(*parseLeadingDouble("-Infinity"), 0);
  EXPECT_TRUE(std::isnan(*parseLeadingDouble("nan")));
  EXPECT_TRUE(std::isnan(*parseLeadingDouble("NaN(123)")));
  // "0e-400" above reads as 0 because the value really is zero, and "4.9e-324" rounds to the
  // smallest denormal. "1e-400" and "2e-324" would round to zero, and "1e999" would overflow, so
  // these are refused.
  for (const char* text : {"", "   ", "abc", ".", "-", "e5", "1e999", "-1e999", "1e-400", "-1e-400",
                           "2e-324"}) {
    EXPECT_FALSE(parseLeadingDouble(text).has_value()) << '"' << text << '"';
  }
  // An inner NUL ends the text, as it does for the C library.
  EXPECT_EQ(parseLeadingDouble(std::string_view("7\0" "8", 3)), 7.0);
}

TEST(Numbers, LeadingIntegersFitThirtyTwoBits) {
  using fmtext::parseLeadingInt32;
  const struct {
    const char* text;
    std::int32_t value;
  } numbers[] = {
      {"24026", 24026},          {"24026abc", 24026},       {"  -12", -12},
      {"+7", 7},                 {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN},
      {"00000000000000042", 42}, {"3.9", 3},
  };
  for (const auto& number : numbers) {
    SCOPED_TRACE(number.text);
    EXPECT_EQ(parseLeadingInt32(number.text), number.value);
  }
  // A sign must be followed at once by a digit, so "+ 1" is refused. A long run of leading zeros,
  // as in "00000000000000042" above, is not an overflow.
  for (const char* text : {"", "port", "-", "+ 1", "2147483648", "-2147483649",
                           "99999999999999999999"}) {
    EXPECT_FALSE(parseLeadingInt32(text).has_value()) << '"' << text << '"';
  }
}

}  // namespace
