// The entry of a plug-in built from the template, driven by the stand-in host through
// FMExternCallProc: init by extension version, idle levels, preferences, shutdown and
// get-string answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "LoadedTestPlugin.h"
#include "RecordingPlugin.h"
#include "fmhost/Host.h"

namespace hble::testing {
namespace {

// The ids the registry must hold after a successful init. The sets have gaps: function id 2 and
// step ids 209, 210 and 214 are not among them.
const std::set<int> kStepIds = {203, 204, 205, 206, 207, 208, 211, 212, 213, 215};
const std::set<int> kFunctionIds = {1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Versions below 50 and above 255 are refused with -1. From 50 the functions register with bare
// prototypes, from 55 their prototypes carry a comment, and from 57 the script steps register too.
// Worked: 56 gives commented prototypes but no steps.
TEST(Init, AnswersAndRegistersByExtensionVersion) {
  const struct {
    fmx::int16 version;
    fmx::int64 answer;
    bool comments;
    bool steps;
  } cases[] = {
      {49, -1, false, false},  {50, 65, false, false}, {54, 65, false, false},
      {55, 65, true, false},   {56, 65, true, false},  {57, 65, true, true},
      {60, 65, true, true},    {255, 65, true, true},  {256, -1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("extension version " + std::to_string(c.version));
    // The recording plug-in's state persists across loads, so each case resets it to see only its
    // own hooks.
    recordingPlugin().reset();
    fmhost::Host host(fmhost::HostConfig{c.version, fmx::kHostTypeClient, "Demo"});
    std::string error;
    fmhost::PluginModule* plugin = host.load(HBLE_TEST_PLUGIN, error);
    ASSERT_NE(plugin, nullptr) << error;
    EXPECT_EQ(host.init(*plugin), c.answer);

    std::set<int> functionIds, stepIds;
    for (const auto& f : host.registry().functions()) functionIds.insert(f.id);
    for (const auto& s : host.registry().scriptSteps()) stepIds.insert(s.id);
    if (c.answer < 0) {
      EXPECT_TRUE(functionIds.empty());
      EXPECT_TRUE(recordingPlugin().hooks.empty()) << "nothing starts for a refused version";
      continue;
    }
    EXPECT_EQ(recordingPlugin().hooks, std::vector<std::string>{"startup(fmhost)"});
    EXPECT_EQ(functionIds, kFunctionIds);
    EXPECT_EQ(stepIds, c.steps ? kStepIds : std::set<int>());
    const auto stopScan = host.registry().findFunction("HBLE_StopScan");
    ASSERT_TRUE(stopScan);
    EXPECT_EQ(stopScan->prototype, c.comments
                                       ? "HBLE_StopScan\n/*\nStop scanning for BLE peripherals.\n*/"
                                       : "HBLE_StopScan");
  }
}

// With refuseStartup set, init answers -2 and registers nothing, and an idle call afterwards
// reaches no hook. The reset at the end keeps the refusal from reaching later tests.
TEST(Init, RefusedStartupRegistersNothing) {
  recordingPlugin().reset();
  recordingPlugin().refuseStartup = true;
  fmhost::Host host;
  std::string error;
  fmhost::PluginModule* plugin = host.load(HBLE_TEST_PLUGIN, error);
  ASSERT_NE(plugin, nullptr) << error;
  EXPECT_EQ(host.init(*plugin), -2);
  EXPECT_TRUE(host.registry().functions().empty());
  EXPECT_EQ(recordingPlugin().hooks, std::vector<std::string>{"startup(fmhost)"});
  host.idle(*plugin, 0);
  EXPECT_EQ(recordingPlugin().hooks.size(), 1u) << "idle is ignored after a refused init";
  recordingPlugin().reset();
}

// Its tests start with the plug-in already initialised, as the 14 registered functions show.
class Entry : public LoadedTestPlugin {};

// Every function takes any number of parameters and has the same flags. Its name must be the start
// of its prototype, followed by the end, "(" or a newline.
TEST_F(Entry, RegistersEveryFunctionForAnyNumberOfParameters) {
  const auto functions = host.registry().functions();
  ASSERT_EQ(functions.size(), 14u);
  for (const auto& f : functions) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(f.pluginId.AsString(), "HBLE");
    EXPECT_EQ(f.minArgs, 0);
    EXPECT_EQ(f.maxArgs, -1);
    EXPECT_EQ(f.flags, 0xFF00u);
    // The name is the prototype up to its parameters.
    EXPECT_EQ(f.prototype.rfind(f.name, 0), 0u);
    EXPECT_TRUE(f.prototype.size() == f.name.size() || f.prototype[f.name.size()] == '(' ||
                f.prototype[f.name.size()] == '\n');
  }
  EXPECT_TRUE(host.registry().findFunction("HBLE_StopAdvertising"));
  // Compared exactly as registered, including the two blanks before the optional part and the
  // comment that follows.
  const std::string setLocal =
      "HBLE_SetLocalCharacteristic( serviceUUID ; characteristicUUID ; value  { ; format } )\n/*";
  EXPECT_EQ(prototypeOf("HBLE_SetLocalCharacteristic").substr(0, setLocal.size()), setLocal);
  for (const auto& s : host.registry().scriptSteps()) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.flags, 0x00FF007Eu);
    EXPECT_EQ(s.description, "");
  }
}

// Each definition is XML with fixed runs of blanks: 49 before each parameter, and 46 before the
// closing tag, 45 after six parameters. The "Result" target comes first, then calc parameters
// numbered from 0.
TEST_F(Entry, ScriptStepDefinitionsListTheirParameters) {
  const std::string blanks(49, ' ');
  const std::string target = "<parameter type=\"target\" label=\"Result\"/>";
  auto parameter = [&](int id, const std::string& label) {
    return blanks + "<parameter id=\"" + std::to_string(id) + "\" type=\"calc\" label=\"" + label +
           "\" showinline=\"true\"/>";
  };
  const struct {
    const char* step;
    std::string definition;
  } cases[] = {
      {"HBLE Stop Scan", "<pluginstep>" + blanks + target + std::string(46, ' ') + "</pluginstep>"},
      {"HBLE Stop Advertising",
       "<pluginstep>" + blanks + target + std::string(46, ' ') + "</pluginstep>"},
      {"HBLE Start Advertising", "<pluginstep>" + blanks + target + parameter(0, "options") +
                                     std::string(46, ' ') + "</pluginstep>"},
      {"HBLE Set", "<pluginstep>" + blanks + target + parameter(0, "selector") +
                       parameter(1, "deviceID") + parameter(2, "value") + std::string(46, ' ') +
                       "</pluginstep>"},
      {"HBLE Write", "<pluginstep>" + blanks + target + parameter(0, "deviceID") +
                         parameter(1, "serviceUUID") + parameter(2, "characteristicUUID") +
                         parameter(3, "value") + parameter(4, "format") +
                         parameter(5, "timeout") + std::string(45, ' ') + "</pluginstep>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    const auto step = host.registry().findScriptStep(c.step);
    ASSERT_TRUE(step);
    EXPECT_EQ(step->definition, c.definition);
  }
}

// A step's parameters reach the same handler as the function's, as the recorded calls "stopScan()"
// and "disconnect(dev)" show.
TEST_F(Entry, ScriptStepsCallTheFunctionOfTheirId) {
  EXPECT_EQ(host.performScriptStep("HBLE Stop Scan", {}).text(), "0");
  EXPECT_EQ(host.performScriptStep("HBLE Disconnect", {fmhost::dataOf("dev")}).text(), "0");
  EXPECT_EQ(recording().calls(), (std::vector<std::string>{"stopScan()", "disconnect(dev)"}));
}

// Shutdown withdraws every function and step and runs only the shutdown hook; a later idle reaches
// no hook. A new init registers 14 functions and 10 steps again, and they answer.
TEST_F(Entry, ShutdownWithdrawsEverythingAndInitRegistersAgain) {
  host.shutdown(*plugin);
  EXPECT_TRUE(host.registry().functions().empty());
  EXPECT_TRUE(host.registry().scriptSteps().empty());
  EXPECT_EQ(recording().hooks, std::vector<std::string>{"shutdown"});
  host.idle(*plugin, 0);
  EXPECT_EQ(recording().hooks.size(), 1u) << "idle is ignored after shutdown";

  EXPECT_EQ(host.init(*plugin), 65);
  EXPECT_EQ(host.registry().functions().size(), 14u);
  EXPECT_EQ(host.registry().scriptSteps().size(), 10u);
  EXPECT_EQ(call("HBLE_Version", {}).text(), "4.0");
}

// Levels 0 and 1 run only the scheduled-scripts hook, levels 2 and 3 run nothing, and level 4 runs
// only the unsafe-idle hook.
TEST_F(Entry, IdleLevelsZeroAndOneRunScheduledScriptsOnly) {
  const struct {
    fmx::uchar level;
    std::vector<std::string> hooks;
  } cases[] = {
      {0, {"scheduledScripts"}}, {1, {"scheduledScripts"}}, {2, {}}, {3, {}}, {4, {"unsafeIdle"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("idle level " + std::to_string(c.level));
    recording().hooks.clear();
    host.idle(*plugin, c.level);
    EXPECT_EQ(recording().hooks, c.hooks);
  }
}

// The busy levels start nothing and leave all three records queued. Each call at level 0 or 1 then
// starts the first record left. The third names a file that is not open, so nothing starts, and
// the host's 100 is recorded after the two earlier 0 codes.
TEST_F(Entry, IdleStartsOneQueuedScriptPerCallWithItsFileAndParameter) {
  recording().queuedScripts = {{kFileName, "Found it", "6E400001\r-60"},
                               {"Sol", "OnNotify", std::string("A\0B", 3)},
                               {"Other.fmp12", "Found it", "x"}};
  for (fmx::uchar level : {2, 3, 4}) host.idle(*plugin, level);
  EXPECT_TRUE(host.startedScripts().empty());
  EXPECT_EQ(recording().queuedScripts.size(), 3u);

  host.idle(*plugin, 0);
  ASSERT_EQ(host.startedScripts().size(), 1u);
  EXPECT_EQ(host.startedScripts()[0].fileName, kFileName);
  EXPECT_EQ(host.startedScripts()[0].scriptName, "Found it");
  EXPECT_EQ(host.startedScripts()[0].parameter, "6E400001\r-60");

  host.idle(*plugin, 1);
  ASSERT_EQ(host.startedScripts().size(), 2u);
  EXPECT_EQ(host.startedScripts()[1].scriptName, "OnNotify");

  // A file that is not open: the host's error code comes back to the runner.
  host.idle(*plugin, 0);
  EXPECT_EQ(host.startedScripts().size(), 2u);
  EXPECT_EQ(recording().scriptStartCodes, (std::vector<std::int64_t>{0, 0, 100}));
}

// With reenterPreferences set, each outer request still records the preferences hook just once.
TEST_F(Entry, PreferencesAreNotAnsweredTwiceAtOnce) {
  recording().reenterPreferences = true;
  host.preferences(*plugin);
  EXPECT_EQ(recording().hooks, std::vector<std::string>{"preferences"});
  host.preferences(*plugin);
  EXPECT_EQ(recording().hooks, (std::vector<std::string>{"preferences", "preferences"}));
}

// The capacity counts units including the terminator. Worked: capacity 25 holds all 24 units of
// the name, 24 keeps 23, 5 keeps "Drav" and 1 keeps nothing. Ids 130 and 127 answer empty text.
TEST_F(Entry, GetStringAnswersStayInsideTheHostsBuffer) {
  const std::u16string name = u"Dravel Halyon BLE Plugin";
  const std::u16string description =
      u"This plug-in exposes Bluetooth Low Energy communication to FileMaker, allowing it to act "
      u"as either a central device or a virtual peripheral.  \\n\\nCopyright Dravel. All rights "
      u"reserved.\\n\\nVersion 4.0";
  const struct {
    fmx::uchar id;
    fmx::uint32 capacity;
    std::u16string text;
  } cases[] = {
      {128, 1024, name},
      {128, 25, name},
      {128, 24, name.substr(0, 23)},
      {128, 5, u"Drav"},
      {128, 1, u""},
      {129, 1024, description},
      {129, 8, u"This pl"},
      {131, 1024, u"HBLE1YnYYnn"},
      {131, 12, u"HBLE1YnYYnn"},
      {131, 11, u"HBLE1YnYYn"},
      {130, 1024, u""},
      {127, 1024, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("string " + std::to_string(c.id) + " capacity " + std::to_string(c.capacity));
    // Each answer must match its text with no fault recorded by the host.
    const fmhost::StringAnswer answer = host.askString(*plugin, c.id, c.capacity);
    EXPECT_EQ(answer.fault, fmhost::StringAnswer::kNone);
    EXPECT_EQ(answer.text, c.text);
  }
}

}  // namespace
}  // namespace hble::testing
