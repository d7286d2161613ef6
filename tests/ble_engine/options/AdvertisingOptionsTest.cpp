/*
 * Table-driven checks of parseAdvertisingOptions, which reads carriage-return separated key=value
 * lines into AdvertisingOptions, matching the keys stopafter and displayname without regard to
 * case. Every failure carries code -50 and a message that repeats the key as it was written.
 */
#include "ble_engine/options/AdvertisingOptions.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using ble::AdvertisingOptions;

// A row with a null message must parse to exactly the given stopAfter and displayName.
struct Case {
  const char* text;
  std::optional<double> stopAfter;
  std::optional<std::string> displayName;
  const char* message;  // nullptr: accepted
};

TEST(AdvertisingOptions, Lines) {
  // stopafter is read as a single-precision float and then widened, so 0.1 equals
  // static_cast<double>(0.1f) and 1e40 overflows. Hex floats and -0 are accepted, never clears an
  // earlier value, and a later line wins. Empty pieces around '=' are dropped, which is why
  // "displayname==X" passes. "a=b=c" fails, and so does a trailing carriage return, which makes an
  // empty line.
  const Case cases[] = {
      {"", std::nullopt, std::nullopt, nullptr},
      {"displayName=Sensor\rStopAfter=30", 30.0, "Sensor", nullptr},
      {"stopafter=NEVER", std::nullopt, std::nullopt, nullptr},
      {"stopafter=5\rstopafter=never", std::nullopt, std::nullopt, nullptr},
      {"stopafter=1e1", 10.0, std::nullopt, nullptr},
      {"stopafter=0x1p3", 8.0, std::nullopt, nullptr},
      {"stopafter=-0", 0.0, std::nullopt, nullptr},
      {"stopafter=0.1", static_cast<double>(0.1f), std::nullopt, nullptr},
      {"displayname=", std::nullopt, "", nullptr},
      {"displayname==X", std::nullopt, "X", nullptr},
      {"DISPLAYNAME=Mixed Case", std::nullopt, "Mixed Case", nullptr},
      {"stopafter=-1", {}, {}, "Invalid stopafter value"},
      {"StopAfter=abc", {}, {}, "Invalid StopAfter value"},
      {"stopafter=inf", {}, {}, "Invalid stopafter value"},
      {"stopafter=nan", {}, {}, "Invalid stopafter value"},
      {"stopafter=1e40", {}, {}, "Invalid stopafter value"},
      {"stopafter= 5", {}, {}, "Invalid stopafter value"},
      {"stopafter=5s", {}, {}, "Invalid stopafter value"},
      {"stopafter=", {}, {}, "Invalid stopafter value"},
      {"color=red", {}, {}, "Unknown advertising option: color"},
      {"stopafter =5", {}, {}, "Unknown advertising option: stopafter "},
      {"displayname", {}, {}, "Invalid format for advertising option"},
      {"displayname=X\r", {}, {}, "Invalid format for advertising option"},
      {"a=b=c", {}, {}, "Invalid format for advertising option"},
      {"=x", {}, {}, "Invalid format for advertising option"},
      // Only carriage returns separate lines.
      {"displayname=X\nstopafter=3", {}, {}, "Invalid format for advertising option"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "options: " << ::testing::PrintToString(c.text));
    const auto parsed = ble::parseAdvertisingOptions(c.text);
    if (c.message == nullptr) {
      EXPECT_TRUE(parsed);
      if (!parsed) continue;
      EXPECT_EQ(parsed.value(), (AdvertisingOptions{c.stopAfter, c.displayName}));
    } else {
      EXPECT_FALSE(parsed);
      if (parsed) continue;
      EXPECT_EQ(parsed.error().code, -50);
      EXPECT_EQ(parsed.error().message, c.message);
    }
  }
}

}  // namespace
