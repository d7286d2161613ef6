// The fourteen functions through the stand-in host: checks in their order, defaults, the
// selectors answered inside the plug-in, and what reaches the PluginApi. A refused parameter
// reaches nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "LoadedTestPlugin.h"
#include "RecordingPlugin.h"

namespace hble::testing {
namespace {

// One call and what it must leave behind. `calls` lists the operations the recording saw, as text.
// Code and message default to success, so a case that reaches the recording may omit them, while a
// case that leaves the seeded error alone must name 7 "before".
struct Case {
  std::string function;
  std::vector<std::string> parameters;
  std::string result;
  std::vector<std::string> calls;
  std::int64_t code = 0;
  std::string message = "No error";
};

// Renders the call for SCOPED_TRACE. For example, HBLE_StartScan with {"a", "b"} gives
// HBLE_StartScan("a"; "b").
std::string describe(const Case& c) {
  std::string text = c.function + "(";
  for (std::size_t i = 0; i < c.parameters.size(); ++i)
    text += (i ? "; \"" : "\"") + c.parameters[i] + "\"";
  return text + ")";
}

const std::string kWrongCount = "Wrong number of parameters";
const std::string kBadFormat = "Invalid format parameter";
const std::string kBadTimeout = "Invalid timeout parameter";

// Fixture over a loaded plug-in whose operations go to a recording. Each case in run starts from
// the same recorded state, so cases cannot leak into one another.
class Handlers : public LoadedTestPlugin {
 protected:
  // Each case starts with the last error 7 "before", so that a case shows whether the
  // function left it alone; the recording answers "value" with 0 "No error".
  void run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(describe(c));
      // Clearing calls, seeding the error and scripting the answer happen before each case.
      // Without this, `calls` would hold earlier cases' operations.
      recording().clearCalls();
      recording().setLastError(7, "before");
      recording().script({0, "No error"}, "value");
      const fmhost::Evaluation answer = call(c.function, c.parameters);
      // Even refused parameters keep the host error at 0; the refusal shows only in the text "?",
      // an empty call list and code -50.
      EXPECT_EQ(answer.error, 0);
      EXPECT_EQ(answer.text(), c.result);
      EXPECT_EQ(recording().calls(), c.calls);
      EXPECT_EQ(recording().getLastError(), c.code);
      EXPECT_EQ(recording().getLastErrorMessage(), c.message);
    }
  }
};

// Version never reaches the recording or touches the last error. The selector is matched in any
// case, extra parameters are ignored, and an unknown selector falls back to the short form.
TEST_F(Handlers, Version) {
  run({
      {"HBLE_Version", {}, "4.0", {}, 7, "before"},
      {"HBLE_Version", {"SHORT"}, "4.0", {}, 7, "before"},
      {"HBLE_Version", {"Long"}, "Dravel Halyon BLE Plugin 4.0", {}, 7, "before"},
      {"HBLE_Version", {"autoupdate"}, "04000012", {}, 7, "before"},
      {"HBLE_Version", {"platform"}, "macOS", {}, 7, "before"},
      {"HBLE_Version", {"anything"}, "4.0", {}, 7, "before"},
      {"HBLE_Version", {"long", "more", "ignored"}, "Dravel Halyon BLE Plugin 4.0", {}, 7,
       "before"},
  });
}

// Options are sent verbatim with the file name appended. The onDiscovery key is found in any case,
// even at the end of a longer key, and an empty name passes. The value is kept as typed, including
// a leading space, and a differently cased name passes here.
TEST_F(Handlers, ScanAndAdvertising) {
  const std::string options = "stopAfter=10\ronDiscovery=Found it";
  run({
      {"HBLE_StartScan", {}, "0", {"startScan(, Sol.fmp12)"}},
      {"HBLE_StartScan", {options}, "0", {"startScan(" + options + ", Sol.fmp12)"}},
      {"HBLE_StartScan", {"onDiscovery="}, "0", {"startScan(onDiscovery=, Sol.fmp12)"}},
      {"HBLE_StartScan", {"onDiscovery=found IT"}, "0", {"startScan(onDiscovery=found IT, Sol.fmp12)"}},
      {"HBLE_StartScan", {"a", "b"}, "?", {}, -50, kWrongCount},
      {"HBLE_StartScan", {"onDiscovery=Lost"}, "?", {}, -50, "\"Lost\" is not a valid script name"},
      {"HBLE_StartScan", {"ONDISCOVERY=x"}, "?", {}, -50, "\"x\" is not a valid script name"},
      {"HBLE_StartScan", {"myonDiscovery=y\rstopAfter=1"}, "?", {}, -50,
       "\"y\" is not a valid script name"},
      {"HBLE_StartScan", {"onDiscovery= Found it"}, "?", {}, -50,
       "\" Found it\" is not a valid script name"},
      {"HBLE_StopScan", {}, "0", {"stopScan()"}},
      {"HBLE_StopScan", {"x"}, "?", {}, -50, kWrongCount},
      {"HBLE_StartAdvertising", {}, "0", {"startAdvertising()"}},
      {"HBLE_StartAdvertising", {"displayName=Kit"}, "0", {"startAdvertising(displayName=Kit)"}},
      {"HBLE_StartAdvertising", {"a", "b"}, "?", {}, -50, kWrongCount},
      {"HBLE_StopAdvertising", {}, "0", {"stopAdvertising()"}},
      {"HBLE_StopAdvertising", {""}, "?", {}, -50, kWrongCount},
  });
}

// A Connect without a timeout sends the default 3 after the options. The script options are
// checked in the order onConnect, onConnectionFailed, onDisconnect, onDiscoverServices,
// onDiscoverCharacteristics, and the first unknown name is reported.
TEST_F(Handlers, ConnectAndDisconnect) {
  run({
      {"HBLE_Connect", {"Thermo"}, "0", {"connect(Thermo, , 3, Sol.fmp12)"}},
      {"HBLE_Connect",
       {"Thermo", "timeout=10\ronConnect=OnConnect"},
       "0",
       {"connect(Thermo, timeout=10\ronConnect=OnConnect, 3, Sol.fmp12)"}},
      {"HBLE_Connect", {}, "?", {}, -50, kWrongCount},
      {"HBLE_Connect", {"a", "b", "c"}, "?", {}, -50, kWrongCount},
      // The option scripts are checked in a fixed order, whatever the order of the lines.
      {"HBLE_Connect",
       {"Thermo", "onDiscoverCharacteristics=E\ronDiscoverServices=D\ronDisconnect=C"
                  "\ronConnectionFailed=B\ronConnect=A"},
       "?", {}, -50, "\"A\" is not a valid script name"},
      {"HBLE_Connect",
       {"Thermo", "onDiscoverCharacteristics=E\ronDiscoverServices=D\ronDisconnect=C"
                  "\ronConnectionFailed=B"},
       "?", {}, -50, "\"B\" is not a valid script name"},
      {"HBLE_Connect",
       {"Thermo", "onDiscoverCharacteristics=E\ronDiscoverServices=D\ronDisconnect=C"},
       "?", {}, -50, "\"C\" is not a valid script name"},
      {"HBLE_Connect", {"Thermo", "onDiscoverCharacteristics=E\ronDiscoverServices=D"}, "?", {},
       -50, "\"D\" is not a valid script name"},
      {"HBLE_Connect", {"Thermo", "onDiscoverCharacteristics=E"}, "?", {}, -50,
       "\"E\" is not a valid script name"},
      {"HBLE_Disconnect", {"Thermo"}, "0", {"disconnect(Thermo)"}},
      {"HBLE_Disconnect", {}, "?", {}, -50, kWrongCount},
  });
}

// Format names are matched in any case. A hex name is sent as "hex", while the default is sent as
// "UTF-8". Timeouts accept a decimal comma ("2,5" gives 2.5) and ignore a trailing "s" ("1.5s"
// gives 1.5), and 0 is allowed. The format is checked before the timeout. DontWait sends 0.
TEST_F(Handlers, ReadAndWrite) {
  run({
      {"HBLE_Read", {"d", "s", "c"}, "value", {"read(d, s, c, UTF-8, 3)"}},
      {"HBLE_Read", {"d", "s", "c", "HEX"}, "value", {"read(d, s, c, hex, 3)"}},
      {"HBLE_Read", {"d", "s", "c", "uint8", "2,5"}, "value", {"read(d, s, c, uint8, 2.5)"}},
      {"HBLE_Read", {"d", "s", "c", "hex", "1.5s"}, "value", {"read(d, s, c, hex, 1.5)"}},
      {"HBLE_Read", {"d", "s", "c", "hex", "0"}, "value", {"read(d, s, c, hex, 0)"}},
      {"HBLE_Read", {"d", "s"}, "?", {}, -50, kWrongCount},
      {"HBLE_Read", {"d", "s", "c", "f", "1", "x"}, "?", {}, -50, kWrongCount},
      {"HBLE_Read", {"d", "s", "c", "text"}, "?", {}, -50, kBadFormat},
      {"HBLE_Read", {"d", "s", "c", "utf8"}, "?", {}, -50, kBadFormat},
      {"HBLE_Read", {"d", "s", "c", "text", "abc"}, "?", {}, -50, kBadFormat},
      {"HBLE_Read", {"d", "s", "c", "hex", "abc"}, "?", {}, -50, kBadTimeout},
      {"HBLE_Read", {"d", "s", "c", "hex", ""}, "?", {}, -50, kBadTimeout},
      {"HBLE_Read", {"d", "s", "c", "hex", "-0.001"}, "?", {}, -50, kBadTimeout},
      {"HBLE_Write", {"d", "s", "c", "v"}, "0", {"write(d, s, c, v, UTF-8, 3)"}},
      {"HBLE_Write", {"d", "s", "c", "v", "Hex", "DontWait"}, "0", {"write(d, s, c, v, hex, 0)"}},
      {"HBLE_Write", {"d", "s", "c", "v", "utf-8", "5"}, "0", {"write(d, s, c, v, utf-8, 5)"}},
      {"HBLE_Write", {"d", "s", "c", "v", "hex", "-1"}, "?", {}, -50, kBadTimeout},
      {"HBLE_Write", {"d", "s", "c", "v", "bogus", "-1"}, "?", {}, -50, kBadFormat},
      {"HBLE_Write", {"d", "s", "c"}, "?", {}, -50, kWrongCount},
  });
}

// Each spelling is refused by all four functions that take a timeout.
TEST_F(Handlers, TimeoutsThatAreNotFiniteNumbersAreRefusedInEverySpelling) {
  // Overflow and underflow to zero are out of a double's range and read as not a number.
  for (const std::string timeout :
       {"inf", "INF", "-inf", "Infinity", "-INFINITY", "nan", "NaN", "-nan", "nan(0x1)", "1e999",
        "-1e999", "1e-400", "1,5e-400", "-1e-400"}) {
    run({
        {"HBLE_Read", {"d", "s", "c", "hex", timeout}, "?", {}, -50, kBadTimeout},
        {"HBLE_Write", {"d", "s", "c", "v", "hex", timeout}, "?", {}, -50, kBadTimeout},
        {"HBLE_Subscribe", {"d", "s", "c", "", "hex", timeout}, "?", {}, -50, kBadTimeout},
        {"HBLE_Set", {"defaultTimeout", timeout}, "?", {}, -50, kBadTimeout},
    });
  }
}

// The script name is checked first, then the format, then the timeout. An empty script skips the
// format check, yet its timeout is still checked ("-1" is refused).
TEST_F(Handlers, Subscribe) {
  run({
      {"HBLE_Subscribe", {"d", "s", "c", ""}, "0", {"subscribe(d, s, c, , UTF-8, 3, Sol.fmp12)"}},
      // Without a script the format is not read at all.
      {"HBLE_Subscribe",
       {"d", "s", "c", "", "bogus"},
       "0",
       {"subscribe(d, s, c, , UTF-8, 3, Sol.fmp12)"}},
      {"HBLE_Subscribe",
       {"d", "s", "c", "onnotify", "HEX", "2.5"},
       "0",
       {"subscribe(d, s, c, onnotify, hex, 2.5, Sol.fmp12)"}},
      {"HBLE_Subscribe", {"d", "s", "c", "OnNotify", "bogus"}, "?", {}, -50, kBadFormat},
      {"HBLE_Subscribe", {"d", "s", "c", "Missing", "bogus"}, "?", {}, -50,
       "\"Missing\" is not a valid script name"},
      {"HBLE_Subscribe", {"d", "s", "c", "OnNotify", "bogus", "-1"}, "?", {}, -50, kBadFormat},
      {"HBLE_Subscribe", {"d", "s", "c", "", "bogus", "-1"}, "?", {}, -50, kBadTimeout},
      {"HBLE_Subscribe", {"d", "s", "c"}, "?", {}, -50, kWrongCount},
      {"HBLE_Subscribe", {"d", "s", "c", "", "hex", "1", "x"}, "?", {}, -50, kWrongCount},
  });
}

// SetLocalCharacteristic sends the format before the value. A missing format is filled with the
// default UTF-8.
TEST_F(Handlers, LocalCharacteristics) {
  run({
      {"HBLE_GetLocalCharacteristic", {"s", "c"}, "value", {"getLocalChar(s, c, UTF-8)"}},
      {"HBLE_GetLocalCharacteristic", {"s", "c", "HEX"}, "value", {"getLocalChar(s, c, hex)"}},
      {"HBLE_GetLocalCharacteristic", {"s", "c", "text"}, "?", {}, -50, kBadFormat},
      {"HBLE_GetLocalCharacteristic", {"s"}, "?", {}, -50, kWrongCount},
      {"HBLE_SetLocalCharacteristic", {"s", "c", "v"}, "0", {"setLocalChar(s, c, UTF-8, v)"}},
      {"HBLE_SetLocalCharacteristic",
       {"s", "c", "v", "UINT8"},
       "0",
       {"setLocalChar(s, c, uint8, v)"}},
      {"HBLE_SetLocalCharacteristic", {"s", "c", "v", "utf8"}, "?", {}, -50, kBadFormat},
      {"HBLE_SetLocalCharacteristic", {"s", "c"}, "?", {}, -50, kWrongCount},
  });
}

// lastError, lastErrorMessage, defaultTimeout and defaultFormat are answered locally and keep the
// seeded error 7. helperPort and inlineDocumentation are also answered locally but reset the last
// error to 0. Other selectors are lower-cased and forwarded, including an empty second parameter.
TEST_F(Handlers, GetAnswersLocalSelectorsItself) {
  run({
      {"HBLE_Get", {"lastError"}, "7", {}, 7, "before"},
      {"HBLE_Get", {"LASTERRORMESSAGE"}, "before", {}, 7, "before"},
      {"HBLE_Get", {"lastError", "anything"}, "7", {}, 7, "before"},
      {"HBLE_Get", {"defaultTimeout"}, "3", {}, 7, "before"},
      {"HBLE_Get", {"defaultFormat"}, "UTF-8", {}, 7, "before"},
      {"HBLE_Get", {"helperPort"}, "24026", {}},
      {"HBLE_Get", {"inlineDocumentation"}, "on", {}},
      {"HBLE_Get", {"Status"}, "value", {"get(status)"}},
      {"HBLE_Get", {"status", ""}, "value", {"get(status, )"}},
      {"HBLE_Get", {"devices", "Thermo"}, "value", {"get(devices, Thermo)"}},
      {"HBLE_Get", {}, "?", {}, -50, kWrongCount},
      {"HBLE_Get", {"a", "b", "c"}, "?", {}, -50, kWrongCount},
  });
  // A number for the timeout, texts for the rest.
  EXPECT_EQ(call("HBLE_Get", {"defaultTimeout"}).value.GetNativeType(), fmx::Data::kNumber);
  // The last error is returned as text even though it reads as a number.
  EXPECT_EQ(call("HBLE_Get", {"lastError"}).value.GetNativeType(), fmx::Data::kText);
}

// Each setting is changed only after its check passes. The port must lie in 1024 to 65535, and its
// leading digits are read ("65535abc" gives 65535). Forwarded selectors are lower-cased, while the
// value keeps its case (defaultFormat stays HEX).
TEST_F(Handlers, SetChangesLocalSettingsAfterTheirChecks) {
  run({
      {"HBLE_Set", {"defaultTimeout", "2,5"}, "0", {"setDefaultTimeout(2.5)"}},
      {"HBLE_Set", {"defaultTimeout", "0"}, "0", {"setDefaultTimeout(0)"}},
      {"HBLE_Set", {"defaultTimeout", "abc"}, "?", {}, -50, kBadTimeout},
      {"HBLE_Set", {"defaultTimeout", "-1"}, "?", {}, -50, kBadTimeout},
      {"HBLE_Set", {"defaultFormat", "HEX"}, "0", {"setDefaultFormat(HEX)"}},
      {"HBLE_Set", {"defaultFormat", "text"}, "?", {}, -50, kBadFormat},
      {"HBLE_Set", {"helperPort", "24027"}, "0", {"setHelperPort(24027)"}},
      {"HBLE_Set", {"helperPort", "1024"}, "0", {"setHelperPort(1024)"}},
      {"HBLE_Set", {"helperPort", "65535abc"}, "0", {"setHelperPort(65535)"}},
      {"HBLE_Set", {"helperPort", "1023"}, "?", {}, -50, "Invalid port"},
      {"HBLE_Set", {"helperPort", "65536"}, "?", {}, -50, "Invalid port"},
      {"HBLE_Set", {"helperPort", "port"}, "?", {}, -50, "Invalid port"},
      {"HBLE_Set", {"helperPort", "99999999999"}, "?", {}, -50, "Invalid port"},
      {"HBLE_Set", {"inlineDocumentation", "maybe"}, "?", {}, -50,
       "Inline documentation can only be set on/off"},
      {"HBLE_Set", {"authorization", "Thermo", "yes"}, "0",
       {"setForDevice(authorization, Thermo, yes)"}},
      {"HBLE_Set", {"Custom", "v"}, "0", {"set(custom, v, Sol.fmp12)"}},
      {"HBLE_Set", {"x"}, "?", {}, -50, kWrongCount},
  });
  // Settings persist across run's cases. These are the last accepted values: HEX, 65535 and a
  // timeout of 0.
  EXPECT_EQ(call("HBLE_Get", {"defaultFormat"}).text(), "HEX");
  EXPECT_EQ(call("HBLE_Get", {"helperPort"}).text(), "65535");
  EXPECT_EQ(call("HBLE_Get", {"defaultTimeout"}).text(), "0");
  // Defaults set here are what later calls send.
  EXPECT_EQ(call("HBLE_Read", {"d", "s", "c"}).text(), "value");
  // A Read with no format or timeout now sends HEX and 0 instead of UTF-8 and 3.
  EXPECT_EQ(recording().calls().back(), "read(d, s, c, HEX, 0)");
}

TEST_F(Handlers, LocalProfileScriptsMustExistWithTheirExactCase) {
  // Builds a one-characteristic profile with `member` as its last JSON member.
  auto profile = [](const std::string& member) {
    return R"([{"uuid":"180D","characteristics":[{"uuid":"2A37",)" + member + "}]}]";
  };
  const std::string good = profile(R"("afterRead":"Profile Read")");
  // A script member given as a number is passed through unchecked, as is text that is not JSON.
  const std::string numbered = profile(R"("afterWrite":5)");
  // Script names in a profile must match exactly, case included, and an empty name is refused.
  // afterWrite is reported before afterUnsubscribe whatever their order in the text.
  run({
      {"HBLE_Set", {"localProfile", good}, "0", {"set(localprofile, " + good + ", Sol.fmp12)"}},
      {"HBLE_Set", {"localProfile", "not json"}, "0",
       {"set(localprofile, not json, Sol.fmp12)"}},
      {"HBLE_Set", {"localProfile", numbered}, "0",
       {"set(localprofile, " + numbered + ", Sol.fmp12)"}},
      {"HBLE_Set", {"localProfile", profile(R"("afterRead":"profile read")")}, "?", {}, -50,
       "\"profile read\" is not a valid script name"},
      {"HBLE_Set", {"localProfile", profile(R"("afterRead":"Profile Read","afterUnsubscribe":"")")},
       "?", {}, -50, "\"\" is not a valid script name"},
      {"HBLE_Set",
       {"localProfile", profile(R"("afterUnsubscribe":"Z","afterWrite":"W")")},
       "?", {}, -50, "\"W\" is not a valid script name"},
  });
}

// The result shape follows the failure. An engine failure answers "?" for operations with or
// without a value. A transport failure (-300) answers "" for value-returning calls, while StopScan
// and Set still answer "?".
TEST_F(Handlers, ResultsFollowTheOutcomeOfTheOperation) {
  // An engine failure: operations without a value answer "?", the others the engine's text.
  recording().script({-30, "Device is not connected"}, "?");
  EXPECT_EQ(call("HBLE_Disconnect", {"Thermo"}).text(), "?");
  EXPECT_EQ(call("HBLE_Read", {"d", "s", "c"}).text(), "?");
  EXPECT_EQ(call("HBLE_Get", {"lastError"}).text(), "-30");
  EXPECT_EQ(call("HBLE_Get", {"lastErrorMessage"}).text(), "Device is not connected");
  // A transport failure gives no text at all: an empty result, not "?".
  recording().script({-300, "Helper App is not responding on port 24026"}, "");
  EXPECT_EQ(call("HBLE_Read", {"d", "s", "c"}).text(), "");
  EXPECT_EQ(call("HBLE_Get", {"status"}).text(), "");
  EXPECT_EQ(call("HBLE_GetLocalCharacteristic", {"s", "c"}).text(), "");
  EXPECT_EQ(call("HBLE_StopScan", {}).text(), "?");
  EXPECT_EQ(call("HBLE_Set", {"custom", "v"}).text(), "?");
  EXPECT_EQ(call("HBLE_Get", {"lastError"}).text(), "-300");
}

// An exception thrown inside an operation becomes "?" with -80 "Unknown error". The host still
// sees error 0.
TEST_F(Handlers, AFailureInsideAFunctionBecomesAQuestionMark) {
  for (const auto& [function, parameters] :
       std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"HBLE_StopScan", {}}, {"HBLE_Read", {"d", "s", "c"}}, {"HBLE_Get", {"status"}}}) {
    SCOPED_TRACE(function);
    recording().throwOnNextOperation();
    const fmhost::Evaluation answer = call(function, parameters);
    EXPECT_EQ(answer.error, 0);
    EXPECT_EQ(answer.text(), "?");
    EXPECT_EQ(recording().getLastError(), -80);
    EXPECT_EQ(recording().getLastErrorMessage(), "Unknown error");
  }
}

}  // namespace
}  // namespace hble::testing
