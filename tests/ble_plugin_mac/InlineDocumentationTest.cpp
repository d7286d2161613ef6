// The inline documentation switch as `fmhost --list` shows it, and the form of a plug-in
// without the switch or a helper.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "LoadedTestPlugin.h"
#include "RecordingPlugin.h"
#include "fmhost/Command.h"

namespace hble::testing {
namespace {

// Keeps, in order, each line of `text` that begins with `prefix`. `rfind(prefix, 0)` can only
// match at position 0, so it tests the start of the line and never searches further in. `getline`
// drops the line feed, so a kept line holds no line break.
std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  return lines;
}

// Runs fmhost on the arguments as given and returns what it wrote to standard output. A nonzero
// exit fails the test and prints the error stream, but the output is still returned so the checks
// after it can run.
std::string runFmhost(const std::vector<std::string>& arguments) {
  std::ostringstream out, err;
  EXPECT_EQ(fmhost::runCommandLine(arguments, out, err), 0) << err.str();
  return out.str();
}

TEST(InlineDocumentationListing, OffShowsBarePrototypesAndOnBringsTheCommentsBack) {
  recordingPlugin().reset();
  const std::string listing = runFmhost(
      {"--plugin", HBLE_TEST_PLUGIN, "-e", "HBLE_Set ( \"inlineDocumentation\" ; \"on\" )",
       "--list", "-e", "HBLE_Set ( \"inlineDocumentation\" ; \"OFF\" )", "-e",
       "HBLE_Get ( \"inlineDocumentation\" )", "--list", "-e",
       "HBLE_Set ( \"inlineDocumentation\" ; \"off\" )", "-e",
       "HBLE_Set ( \"inlineDocumentation\" ; \"on\" )", "--list"});
  // Only the answers of Set and Get begin with "o", one per `-e`. Setting "OFF" answers in lower
  // case, so the five are: on, off, the Get's off, off, on.
  const auto results = linesStartingWith(listing, "o");
  EXPECT_EQ(results, (std::vector<std::string>{"on", "off", "off", "off", "on"}));

  // `--list` runs three times, with the switch on, off and on again, so each function id gives one
  // line per listing.
  const auto stopScan = linesStartingWith(listing, "function\tHBLE\t4\t");
  const auto connect = linesStartingWith(listing, "function\tHBLE\t5\t");
  ASSERT_EQ(stopScan.size(), 3u);
  ASSERT_EQ(connect.size(), 3u);
  // With the switch on, the comment follows the prototype, and its line breaks appear as a
  // backslash and an n.
  const std::string stopScanOn =
      "function\tHBLE\t4\tHBLE_StopScan\t0\t-1\t0xFF00\tHBLE_StopScan\\n/*\\nStop scanning for "
      "BLE peripherals.\\n*/";
  EXPECT_EQ(stopScan[0], stopScanOn);
  EXPECT_EQ(stopScan[1], "function\tHBLE\t4\tHBLE_StopScan\t0\t-1\t0xFF00\tHBLE_StopScan");
  EXPECT_EQ(stopScan[2], stopScanOn);
  EXPECT_EQ(connect[1],
            "function\tHBLE\t5\tHBLE_Connect\t0\t-1\t0xFF00\tHBLE_Connect( deviceID { ; options } )");
  // Each listing shows 14 functions and 10 steps. The switch changes only the prototype column.
  EXPECT_EQ(linesStartingWith(listing, "function\t").size(), 3 * 14u);
  EXPECT_EQ(linesStartingWith(listing, "step\t").size(), 3 * 10u) << "steps stay as they are";
}

// The switch is set off before shutdown, and Get still answers off after init. Yet the listing
// shows the comment of function 1, so init registers the comments regardless of the switch.
TEST(InlineDocumentationListing, InitRegistersCommentsWhateverTheSwitchSays) {
  recordingPlugin().reset();
  const std::string listing =
      runFmhost({"--plugin", HBLE_TEST_PLUGIN, "-e", "HBLE_Set ( \"inlineDocumentation\" ; \"off\" )",
                 "--shutdown", "--init", "-e", "HBLE_Get ( \"inlineDocumentation\" )", "--list",
                 "-e", "HBLE_Set ( \"inlineDocumentation\" ; \"on\" )"});
  EXPECT_EQ(linesStartingWith(listing, "o"), (std::vector<std::string>{"off", "off", "on"}));
  const auto version = linesStartingWith(listing, "function\tHBLE\t1\t");
  ASSERT_EQ(version.size(), 1u);
  EXPECT_NE(version[0].find("\\n/*\\nGet version of Plug-In"), std::string::npos);
}

class WithoutSwitch : public LoadedTestPlugin {
 protected:
  WithoutSwitch() : LoadedTestPlugin(HBLE_TEST_PLUGIN_WITHOUT_SWITCH) {}
};

// The build without the switch answers inlineDocumentation with -4 whatever the value. For
// helperPort, Get returns -1 with -4, and Set checks the port before the platform. So 100 fails as
// an invalid port (-50), while 24026 reaches the -4 of the missing helper.
TEST_F(WithoutSwitch, AnswersItsOwnPlatformAndNoSwitchOrHelper) {
  recording().withoutHelper();
  const struct {
    std::string function;
    std::vector<std::string> parameters;
    std::string result;
    std::int64_t code;
    std::string message;
  } cases[] = {
      {"HBLE_Version", {"platform"}, "iOS", 0, "No error"},
      {"HBLE_Get", {"inlineDocumentation"}, "?", -4, "Not implemented"},
      {"HBLE_Set", {"inlineDocumentation", "on"}, "?", -4, "Not implemented"},
      {"HBLE_Set", {"inlineDocumentation", "maybe"}, "?", -4, "Not implemented"},
      {"HBLE_Get", {"helperPort"}, "-1", -4, "helper is not available on this platform"},
      {"HBLE_Set", {"helperPort", "100"}, "?", -50, "Invalid port"},
      {"HBLE_Set", {"helperPort", "24026"}, "?", -4, "helper is not available on this platform"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function + "(" + c.parameters[0] + ")");
    // Each call starts from "No error", so the code checked is that call's own.
    recording().setLastError(0, "No error");
    EXPECT_EQ(call(c.function, c.parameters).text(), c.result);
    EXPECT_EQ(recording().getLastError(), c.code);
    EXPECT_EQ(recording().getLastErrorMessage(), c.message);
  }
  EXPECT_NE(prototypeOf("HBLE_StopScan").find("/*"), std::string::npos)
      << "the comments stay registered";
}

}  // namespace
}  // namespace hble::testing
