// Veskel.fmx loaded by the stand-in host through its entry, its engine in the same process on
// the sample world: the session of a FileMaker solution, and where the iOS functions differ
// from the macOS plug-in's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

#include "VeskelSession.h"

namespace hble::ios::testing {
namespace {

using Veskel = VeskelSession;

// A central session through one host: platform and status queries, a scan whose discovery script
// waits through the busy idle levels, a connection and a read, then a subscription whose
// notification script starts at level 1. After each failing call the test checks the last error
// the plug-in recorded.
TEST_F(Veskel, ASessionOfScanConnectReadAndNotifications) {
  EXPECT_EQ(eval("HBLE_Version ( \"platform\" )"), "iOS");
  // The parse is called with no callback and exceptions off, so text that is not JSON yields a
  // discarded value and the check fails instead of throwing.
  EXPECT_TRUE(nlohmann::json::parse(eval("HBLE_Get ( \"status\" )"), nullptr, false).is_object());
  expectLastError("0", "No error");

  EXPECT_EQ(eval("HBLE_StartScan ( \"onDiscovery=Found\" )"), "0");
  // Queued scripts wait while the host is busy.
  for (fmx::uchar level : {2, 3, 4})
    EXPECT_EQ(idleUntil(level, "Found", "", milliseconds(300)), nullptr);
  // After 300 ms at each of levels 2, 3 and 4, no script of any name has started.
  EXPECT_TRUE(host.startedScripts().empty());
  // The busy checks above used an empty prefix, which matches any parameter; this wait needs a
  // parameter starting with Thermo's UUID, so another device's discovery does not end it.
  const fmhost::StartedScript* found = idleUntil(0, "Found", kThermo);
  ASSERT_NE(found, nullptr) << "no discovery script for Thermo";
  EXPECT_EQ(found->fileName, "Sol.fmp12");
  EXPECT_THAT(eval("HBLE_Get ( \"devices\" )"), ::testing::HasSubstr(kThermo));
  EXPECT_EQ(eval("HBLE_StopScan ( )"), "0");
  // A second stop answers "?" and leaves -31, which shows the first stop really ended the scan.
  EXPECT_EQ(eval("HBLE_StopScan ( )"), "?");
  expectLastError("-31", "Not scanning");

  // The option names the script queued once the connection's characteristics are discovered;
  // waiting for it at level 1 shows that level starts scripts too.
  EXPECT_EQ(eval("HBLE_Connect ( \"Thermo\" ; \"onDiscoverCharacteristics=Ready\" )"), "0");
  ASSERT_NE(idleUntil(1, "Ready", kThermo), nullptr) << "characteristics not discovered";
  // The format is accepted as "HEX" here and "hex" below, and the value comes back as lowercase
  // hex digits.
  EXPECT_EQ(eval("HBLE_Read ( \"Thermo\" ; \"180D\" ; \"2A37\" ; \"HEX\" )"), "01ab");
  EXPECT_EQ(eval("HBLE_Read ( \"Thermo\" ; \"180D\" ; \"FFFF\" ; \"hex\" )"), "?");
  expectLastError("-13", "Unknown characteristic");

  EXPECT_EQ(eval("HBLE_Subscribe ( \"Thermo\" ; \"180D\" ; \"2A37\" ; \"Notified\" ; \"hex\" )"),
            "0");
  // The notification's parameter starts with device, service and characteristic, each ended by a
  // carriage return; what follows them is not checked.
  const fmhost::StartedScript* notified = idleUntil(1, "Notified", kThermo + "\r180D\r2A37\r");
  ASSERT_NE(notified, nullptr) << "no notification script";
  EXPECT_EQ(notified->fileName, "Sol.fmp12");
  // After the earlier -31 and -13, this successful call leaves the last error at 0 with "No
  // error".
  EXPECT_EQ(eval("HBLE_Disconnect ( \"Thermo\" )"), "0");
  expectLastError("0", "No error");
}

// One calculation, the text it must answer, and the last error code and message it must leave
// behind.
struct Case {
  const char* calculation;
  const char* result;
  const char* code;
  const char* message;
};

// Cases run in order on the same session, so each last-error check sees what its own calculation
// left; the trace names the calculation in any failure.
void expectCases(Veskel& test, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.calculation);
    EXPECT_EQ(test.eval(c.calculation), c.result);
    test.expectLastError(c.code, c.message);
  }
}

// Reading helperPort answers -1 with -4. Setting it checks the port first, so 100 fails as an
// invalid port (-50) before the helper's absence is reported. The inlineDocumentation selector is
// not implemented whatever the case of its name or its value.
TEST_F(Veskel, ThereIsNoHelperAndNoInlineDocumentationSwitch) {
  const char* const noHelper = "helper is not available on this platform";
  expectCases(*this, {
      {"HBLE_Get ( \"helperPort\" )", "-1", "-4", noHelper},
      {"HBLE_Set ( \"helperPort\" ; 100 )", "?", "-50", "Invalid port"},
      {"HBLE_Set ( \"helperPort\" ; 24026 )", "?", "-4", noHelper},
      {"HBLE_Get ( \"inlineDocumentation\" )", "?", "-4", "Not implemented"},
      {"HBLE_Set ( \"inlineDocumentation\" ; \"on\" )", "?", "-4", "Not implemented"},
      {"HBLE_Set ( \"InlineDocumentation\" ; \"off\" )", "?", "-4", "Not implemented"},
      {"HBLE_Set ( \"inlineDocumentation\" ; \"maybe\" )", "?", "-4", "Not implemented"},
  });
}

TEST_F(Veskel, EngineFailuresAnswerTheEnginesTextNeverAnEmptyOne) {
  expectCases(*this, {
      {"HBLE_Read ( \"Nobody\" ; \"180D\" ; \"2A37\" ; \"hex\" ; 0.2 )", "?", "-30",
       "Device is not connected"},
      {"HBLE_GetLocalCharacteristic ( \"1234\" ; \"5678\" )", "?", "-50",
       "Characteristic does not exist"},
      {"HBLE_StopAdvertising ( )", "?", "-32", "Not advertising"},
  });
  // These calls may succeed or fail; whichever they do, the answer must not be empty and the last
  // error must not be -300.
  for (const char* calculation : {"HBLE_Get ( \"status\" ; \"Nobody\" )",
                                  "HBLE_Get ( \"noSuchSelector\" )",
                                  "HBLE_Get ( \"localProfile\" )", "HBLE_Get ( \"devices\" )"}) {
    SCOPED_TRACE(calculation);
    EXPECT_NE(eval(calculation), "");
    EXPECT_NE(eval("HBLE_Get ( \"lastError\" )"), "-300");
  }
}

// Every non-finite spelling, in any letter case, fails with -50, not the -30 that the unconnected
// "Thermo" gives for a finite timeout, so the value is refused before any device is looked up.
TEST_F(Veskel, ATimeoutThatIsNotFiniteNeverReachesTheEngine) {
  EXPECT_EQ(eval("HBLE_Set ( \"defaultTimeout\" ; 2.5 )"), "0");
  const char* const refused = "Invalid timeout parameter";
  expectCases(*this, {
      {"HBLE_Read ( \"Thermo\" ; \"180D\" ; \"2A37\" ; \"hex\" ; \"inf\" )", "?", "-50", refused},
      {"HBLE_Read ( \"Thermo\" ; \"180D\" ; \"2A37\" ; \"hex\" ; \"-INF\" )", "?", "-50", refused},
      {"HBLE_Read ( \"Thermo\" ; \"180D\" ; \"2A37\" ; \"hex\" ; \"nan\" )", "?", "-50", refused},
      {"HBLE_Write ( \"Thermo\" ; \"180D\" ; \"2A39\" ; \"01\" ; \"hex\" ; \"infinity\" )", "?",
       "-50", refused},
      {"HBLE_Subscribe ( \"Thermo\" ; \"180D\" ; \"2A37\" ; \"\" ; \"hex\" ; \"NaN\" )", "?", "-50",
       refused},
      {"HBLE_Set ( \"defaultTimeout\" ; \"inf\" )", "?", "-50", refused},
  });
  // The refused "inf" left the 2.5 that was set above.
  EXPECT_EQ(eval("HBLE_Get ( \"defaultTimeout\" )"), "2.5");
  // The engine outlives this session, so later tests in the process find whatever value this
  // leaves.
  EXPECT_EQ(eval("HBLE_Set ( \"defaultTimeout\" ; 3 )"), "0");
}

// Shutdown withdraws the functions, and the next init finds the engine's settings unchanged and
// its scanning still working.
TEST_F(Veskel, TheEngineOutlivesShutdownAndTheNextInitFindsItAsItWas) {
  EXPECT_EQ(eval("HBLE_Set ( \"defaultFormat\" ; \"hex\" )"), "0");
  host.shutdown(*plugin);
  EXPECT_FALSE(host.registry().findFunction("HBLE_Get").has_value());
  ASSERT_EQ(host.init(*plugin), 65);
  EXPECT_EQ(eval("HBLE_Get ( \"defaultFormat\" )"), "hex");
  // Set back because the next session of the process finds the engine with whatever format this
  // test leaves.
  EXPECT_EQ(eval("HBLE_Set ( \"defaultFormat\" ; \"UTF-8\" )"), "0");
  // Its roles still work: a scan discovers and queues its script.
  EXPECT_EQ(eval("HBLE_StartScan ( \"onDiscovery=Found\" )"), "0");
  // An empty prefix accepts the discovery of any device.
  EXPECT_NE(idleUntil(0, "Found", ""), nullptr);
  EXPECT_EQ(eval("HBLE_StopScan ( )"), "0");
}

// What the host is shown: the plug-in's registered functions and steps and its strings.
struct Shown {
  // Keyed by name; each value joins the prototype, id and flags with spaces, so the comparison
  // covers all three.
  std::map<std::string, std::string> functions;
  // Joins definition, description, id and flags, in that order.
  std::map<std::string, std::string> steps;
  // The texts answered for string ids 128, 129 and 131.
  std::map<int, std::u16string> strings;
  fmx::int64 init = 0;
};

// Loads the plug-in at `path` into a fresh default host, inits it and records what it registered.
// If the load fails the expectation fails and an empty Shown with init 0 comes back.
Shown shownBy(const char* path) {
  Shown shown;
  fmhost::Host host;
  std::string error;
  fmhost::PluginModule* plugin = host.load(path, error);
  EXPECT_NE(plugin, nullptr) << error;
  if (!plugin) return shown;
  shown.init = host.init(*plugin);
  for (const auto& function : host.registry().functions())
    shown.functions[function.name] = function.prototype + " " + std::to_string(function.id) +
                                     " " + std::to_string(function.flags);
  for (const auto& step : host.registry().scriptSteps())
    shown.steps[step.name] = step.definition + " " + step.description + " " +
                             std::to_string(step.id) + " " + std::to_string(step.flags);
  for (int id : {128, 129, 131}) shown.strings[id] = host.getString(*plugin, static_cast<fmx::uchar>(id));
  return shown;
}

// Comparing whole maps fails on any missing, extra or differing entry. The count of 14 keeps two
// empty results from comparing equal.
TEST(VeskelRegistration, TheHostIsShownWhatTheMacOSPluginShowsIt) {
  const Shown veskel = shownBy(VESKEL_PLUGIN);
  const Shown halyon = shownBy(HALYON_BLE_PLUGIN);
  EXPECT_EQ(veskel.init, 65);
  EXPECT_EQ(veskel.functions.size(), 14u);
  EXPECT_EQ(veskel.functions, halyon.functions);
  EXPECT_EQ(veskel.steps, halyon.steps);
  EXPECT_EQ(veskel.strings, halyon.strings);
}

}  // namespace
}  // namespace hble::ios::testing
