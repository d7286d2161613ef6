/*
 * Checks parseConnectionOptions, which turns carriage-return separated key=value lines into the
 * connection scripts and an optional timeout. Each script value is bound through a ScriptBinder
 * built on a ScriptScheduler with a manual clock, so the bound script carries the binder's file
 * name and default format. Failures carry code -50, and the first bad line decides the message.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <optional>
#include <string>
#include <vector>

#include "ble_engine/options/ConnectionOptions.h"
#include "ble_engine/scripts/ScriptScheduler.h"
#include "dispatch/Clock.h"
#include "log/LineSink.h"

using ble::ConnectionOptions;
using ble::parseConnectionOptions;

namespace {

// Members are built in declaration order, and scheduler and binder take references to the members
// above them, so this order must be kept.
class ConnectionOptionsTest : public ::testing::Test {
 protected:
  dispatch::ManualClock clock;
  logging::CaptureSink systemLog;
  logging::CaptureSink out;
  ble::ScriptScheduler scheduler{clock, systemLog};
  ble::ScriptBinder binder{scheduler, out, "Solution.fmp12", "UTF-8"};

  ble::Result<ConnectionOptions, ble::Status> parse(const std::string& text) {
    return parseConnectionOptions(text, binder);
  }
};

// Reduces an optional bound script to its name so rows can compare it with an optional string.
std::optional<std::string> nameOf(const std::optional<ble::FMScript>& script) {
  if (!script) return std::nullopt;
  return script->sName;
}

TEST_F(ConnectionOptionsTest, EmptyTextGivesTheDefaults) {
  const auto parsed = parse("");
  ASSERT_TRUE(parsed.ok());
  const ConnectionOptions& options = parsed.value();
  EXPECT_FALSE(options.onConnect || options.onConnectionFailed || options.onDisconnect ||
               options.onDiscoverServices || options.onDiscoverCharacteristics);
  EXPECT_FALSE(options.timeout.has_value());
}

TEST_F(ConnectionOptionsTest, EveryScriptKeyBindsToTheCallingFileWithTheDefaultFormat) {
  const auto parsed = parse(
      "onConnect=Up\rONCONNECTIONFAILED=Failed\rondisconnect=Gone\r"
      "OnDiscoverServices=Services\ronDiscoverCharacteristics=Chars");
  ASSERT_TRUE(parsed.ok());
  const ConnectionOptions& options = parsed.value();
  EXPECT_EQ(nameOf(options.onConnect), "Up");
  EXPECT_EQ(nameOf(options.onConnectionFailed), "Failed");
  EXPECT_EQ(nameOf(options.onDisconnect), "Gone");
  EXPECT_EQ(nameOf(options.onDiscoverServices), "Services");
  EXPECT_EQ(nameOf(options.onDiscoverCharacteristics), "Chars");
  EXPECT_EQ(options.onConnect->fName, "Solution.fmp12");
  EXPECT_EQ(options.onConnect->format, "UTF-8");
}

struct Case {
  const char* text;
  std::optional<std::string> onConnect;
  std::optional<double> timeout;
  std::optional<std::string> error;  // message of a -50 failure
};

TEST_F(ConnectionOptionsTest, EdgeCases) {
  // Script names are kept verbatim, trailing spaces included, and an empty value clears the
  // script. Any empty line, whether leading, trailing or doubled, is a format error. Only a
  // carriage return separates lines, so a newline becomes part of the next key and makes it
  // unknown. Duplicates resolve to the last line. The timeout is read as a single-precision float,
  // so 0.1 equals static_cast<double>(0.1f) and 1e40 overflows.
  const std::vector<Case> cases = {
      {"onConnect=Connected", "Connected", {}, {}},
      {"ONCONNECT=Connected", "Connected", {}, {}},
      {"onConnect=My Script ", "My Script ", {}, {}},
      {"timeout=5\r", {}, {}, "Invalid format for connection option"},
      {"\rtimeout=5", {}, {}, "Invalid format for connection option"},
      {"timeout=5\r\ronConnect=A", {}, {}, "Invalid format for connection option"},
      {"timeout=2.5", {}, 2.5, {}},
      {"timeout=1e3", {}, 1000.0, {}},
      {"timeout=0", {}, 0.0, {}},
      {"timeout=0.1", {}, static_cast<double>(0.1f), {}},
      {"timeout=0x10", {}, 16.0, {}},
      {"timeout=+4", {}, 4.0, {}},
      {"timeout=", {}, {}, "Invalid timeout value"},
      {"timeout=-1", {}, {}, "Invalid timeout value"},
      {"timeout=abc", {}, {}, "Invalid timeout value"},
      {"timeout=inf", {}, {}, "Invalid timeout value"},
      {"timeout=nan", {}, {}, "Invalid timeout value"},
      {"timeout=1e40", {}, {}, "Invalid timeout value"},  // beyond single precision
      {"timeout= 5", {}, {}, "Invalid timeout value"},
      {"timeout=5 ", {}, {}, "Invalid timeout value"},
      {"Timeout=abc", {}, {}, "Invalid Timeout value"},
      {"onDisconnect=", {}, {}, {}},
      {"onConnect==Start", "Start", {}, {}},
      {"=onConnect=Start", "Start", {}, {}},
      {"onConnect=Start=", "Start", {}, {}},
      {"a=b=c", {}, {}, "Invalid format for connection option"},
      {"=5", {}, {}, "Invalid format for connection option"},
      {"onConnect", {}, {}, "Invalid format for connection option"},
      {"=", {}, {}, "Invalid format for connection option"},
      {" onConnect=X", {}, {}, "Unknown connection option:  onConnect"},
      {"onConnect=A\r\nonDisconnect=B", {}, {}, "Unknown connection option: \nonDisconnect"},
      {"timeout=x\rbogus=1", {}, {}, "Invalid timeout value"},
      {"bogus=1\rtimeout=x", {}, {}, "Unknown connection option: bogus"},
      {"onConnect=A\ronConnect=B\rtimeout=1\rtimeout=2", "B", 2.0, {}},
      {"onConnect=A\ronConnect=", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "options: " << ::testing::PrintToString(c.text));
    const auto parsed = parse(c.text);
    if (c.error) {
      EXPECT_FALSE(parsed.ok());
      if (parsed.ok()) continue;
      EXPECT_EQ(parsed.error().code, -50);
      EXPECT_EQ(parsed.error().message, c.error);
      continue;
    }
    // The error message is optional, hence value_or when printing a failure.
    EXPECT_TRUE(parsed.ok()) << parsed.error().message.value_or("");
    if (!parsed.ok()) continue;
    EXPECT_EQ(nameOf(parsed.value().onConnect), c.onConnect);
    EXPECT_EQ(parsed.value().timeout, c.timeout);
  }
}

TEST_F(ConnectionOptionsTest, EmptyValueClearsOnlyItsOwnScript) {
  const auto parsed = parse("onDisconnect=A\ronConnect=B\ronDisconnect=");
  ASSERT_TRUE(parsed.ok());
  EXPECT_FALSE(parsed.value().onDisconnect.has_value());
  EXPECT_EQ(nameOf(parsed.value().onConnect), "B");
}

TEST_F(ConnectionOptionsTest, NumbersAreReadInTheCLocaleWhateverTheProcessLocale) {
  // setlocale returns null when the German locale is not installed, and the test then runs in the
  // C locale. Restoring C afterwards keeps later tests from parsing under a changed locale.
  const char* german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  const auto parsed = parse("timeout=2.5");
  // Under a locale with a decimal comma, a locale-aware parser would accept "2,5"; here it must
  // still fail while "2.5" succeeds.
  const auto comma = parse("timeout=2,5");
  if (german != nullptr) std::setlocale(LC_NUMERIC, "C");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed.value().timeout, 2.5);
  EXPECT_FALSE(comma.ok());
}

}  // namespace
