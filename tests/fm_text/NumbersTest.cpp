#include "fm_text/Numbers.h"

#include <gtest/gtest.h>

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
  for (const char* text : {"", " 1", "\t1", "1 ", "1,5", "1.5.", "abc", "--1"}) {
    EXPECT_FALSE(parseFloat(text).has_value()) << '"' << text << '"';
  }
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
  EXPECT_EQ(fmtext::secondsText(static_cast<double>(0.1f)), "0.10000000149011612");
  EXPECT_EQ(fmtext::secondsText(2.5), "2.5");
}

// The two log lines that show seconds once had texts of their own; these pin the cases where
// a careless ".0" would be wrong.
TEST(SecondsText, ExponentsAndNonFiniteValuesTakeNoSuffix) {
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
