// HalyonBLE.fmx loaded by the stand-in host through its entry, against the real helper program
// on a free port and the sample world: a short session of a FileMaker solution.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "HelperProcess.h"
#include "fmhost/Host.h"

namespace hble {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Identifier of the device named Thermo in the sample world, as HBLE_Get ( "uuid" ; "Thermo" )
// answers it. Script parameters are matched against it by prefix, so a parameter starting with it
// names that device.
const std::string kThermo = "0A1B2C3D-0000-4000-8000-000000000001";
// Identifier of the one remote central in the remote-central world. The peripheral test expects it
// at the head of the Wrote and Subscribed parameters and as the only subscribed central.
const std::string kCentral = "5F0C0E2A-0000-4000-8000-000000000001";

// Each test gets its own helper process on its own port, one open file and one loaded plug-in
// pointed at that port. Tests call functions through eval and let queued scripts start through
// idleUntil. Derived fixtures change only the world the helper runs.
class HalyonBLEEndToEnd : public ::testing::Test {
 protected:
  // The world passed to the helper decides what its radio holds. The plain fixture uses the sample
  // world, and subclasses pass their own.
  explicit HalyonBLEEndToEnd(const char* world = HALYON_SAMPLE_WORLD) : helper(world) {}

  // The order matters. The helper must be serving first, and helperPort is set only after init
  // succeeds, so every later call goes to this test's helper.
  void SetUp() override {
    ASSERT_TRUE(helper.serving()) << "the helper did not start";
    // These seven names are the scripts the file offers. A name outside them is refused by the
    // plug-in, as "Missing" is in ARefusedParameterSendsNoRequest.
    host.openFile("file:/Users/demo/Sol.fmp12", {"Found", "Ready", "Notified", "Connected", "Gone",
                                                 "Subscribed", "Wrote"});
    std::string error;
    // On failure load leaves a null module and fills `error`, which the assertion prints.
    plugin = host.load(HALYON_BLE_PLUGIN, error);
    ASSERT_NE(plugin, nullptr) << error;
    // The test stops unless init answers exactly 65.
    ASSERT_EQ(host.init(*plugin), 65);
    ASSERT_EQ(eval("HBLE_Set ( \"helperPort\" ; " + std::to_string(helper.port()) + " )"), "0");
  }

  // A function's failure shows in its text ("?" or "") and in lastError, never as a host error.
  // Every evaluation must therefore have error 0, and a nonzero one is flagged with its
  // calculation.
  std::string eval(const std::string& calculation) {
    const fmhost::Evaluation result = host.evaluate(calculation);
    EXPECT_EQ(result.error, 0) << calculation;
    return result.text();
  }

  // Reads both halves of the last error through HBLE_Get, the same way a solution reads them.
  void expectLastError(const std::string& code, const std::string& message) {
    EXPECT_EQ(eval("HBLE_Get ( \"lastError\" )"), code);
    EXPECT_EQ(eval("HBLE_Get ( \"lastErrorMessage\" )"), message);
  }

  // The host's idle calls at `level` every 10 ms until a script named `scriptName` whose
  // parameter begins with `prefix` has started, at most `limit`.
  const fmhost::StartedScript* idleUntil(fmx::uchar level, const std::string& scriptName,
                                         const std::string& prefix,
                                         milliseconds limit = milliseconds(10000)) {
    // The whole started list is searched on each round. A matching script started earlier also
    // counts, so tests pick names or prefixes that only the awaited script can match.
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      host.idle(*plugin, level);
      const auto& started = host.startedScripts();
      const auto found = std::find_if(started.begin(), started.end(), [&](const auto& s) {
        // rfind with position 0 tests whether the parameter starts with `prefix`; an empty prefix
        // matches any parameter.
        return s.scriptName == scriptName && s.parameter.rfind(prefix, 0) == 0;
      });
      if (found != started.end()) return &*found;
      std::this_thread::sleep_for(milliseconds(10));
    }
    // Reaching the deadline without a match gives null, which tests use both as a failure and,
    // with short limits, as proof that nothing started.
    return nullptr;
  }

  std::size_t requestsServed() const {
    const auto lines = helper.lines();
    // Each served request leaves one line reading exactly "HTTPServer: Request OK". The helper's
    // whole log is read again on each count.
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), "HTTPServer: Request OK"));
  }

  // Waits until the helper has logged `count` served requests; the count then.
  std::size_t waitForRequests(std::size_t count, milliseconds limit = milliseconds(5000)) {
    const auto deadline = Clock::now() + limit;
    // Polls every 10 ms. The count returned can be below `count` on timeout or above it if more
    // requests came, so callers compare it with EXPECT_EQ.
    while (requestsServed() < count && Clock::now() < deadline)
      std::this_thread::sleep_for(milliseconds(10));
    return requestsServed();
  }

  // No script starts while the host is busy (idle levels 2 to 4).
  void expectNoScriptWhileBusy(const std::string& scriptName) {
    // Each level is idled for 200 ms, about 600 ms in all, and any script found at these levels
    // fails the test.
    for (fmx::uchar level : {2, 3, 4}) {
      SCOPED_TRACE(::testing::Message() << "idle level " << int{level});
      EXPECT_EQ(idleUntil(level, scriptName, "", milliseconds(200)), nullptr);
    }
  }

  hble::mac::testing::HelperProcess helper;
  fmhost::Host host;
  fmhost::PluginModule* plugin = nullptr;
};

// The helper's radio holds one remote central that subscribes and writes once the local
// peripheral advertises.
class HalyonBLEPeripheralEndToEnd : public HalyonBLEEndToEnd {
 protected:
  HalyonBLEPeripheralEndToEnd() : HalyonBLEEndToEnd(HBLE_REMOTE_CENTRAL_WORLD) {}
};

// The helper's radio holds one device that answers each request after six seconds.
class HalyonBLESlowDeviceEndToEnd : public HalyonBLEEndToEnd {
 protected:
  HalyonBLESlowDeviceEndToEnd() : HalyonBLEEndToEnd(HBLE_SLOW_DEVICE_WORLD) {}
};

// One session walks through scan, connect, read, subscribe and disconnect, checking the last error
// after failures and after success.
TEST_F(HalyonBLEEndToEnd, ASessionOfScanConnectReadAndNotifications) {
  EXPECT_EQ(eval("HBLE_Version ( \"platform\" )"), "macOS");
  EXPECT_EQ(eval("HBLE_Get ( \"helperPort\" )"), std::to_string(helper.port()));
  EXPECT_TRUE(nlohmann::json::parse(eval("HBLE_Get ( \"status\" )"), nullptr, false).is_object());
  expectLastError("0", "No error");

  EXPECT_EQ(eval("HBLE_StartScan ( \"onDiscovery=Found\" )"), "0");
  // Queued scripts wait while the host is busy.
  for (fmx::uchar level : {2, 3, 4}) EXPECT_EQ(idleUntil(level, "Found", "", milliseconds(300)), nullptr);
  // Not only Found: no script of any name started at the busy levels.
  EXPECT_TRUE(host.startedScripts().empty());
  // Level 0 lets the discovery script start, and its parameter begins with Thermo's identifier.
  const fmhost::StartedScript* found = idleUntil(0, "Found", kThermo);
  ASSERT_NE(found, nullptr) << "no discovery script for Thermo";
  EXPECT_EQ(found->fileName, "Sol.fmp12");
  EXPECT_THAT(eval("HBLE_Get ( \"devices\" )"), ::testing::HasSubstr(kThermo));
  EXPECT_EQ(eval("HBLE_StopScan ( )"), "0");
  // The scan is already stopped, so a second stop fails with -31 and answers "?".
  EXPECT_EQ(eval("HBLE_StopScan ( )"), "?");
  expectLastError("-31", "Not scanning");

  EXPECT_EQ(eval("HBLE_Connect ( \"Thermo\" ; \"onDiscoverCharacteristics=Ready\" )"), "0");
  ASSERT_NE(idleUntil(1, "Ready", kThermo), nullptr) << "characteristics not discovered";
  // The format name is matched in any case, and the hex text comes back in lower case.
  EXPECT_EQ(eval("HBLE_Read ( \"Thermo\" ; \"180D\" ; \"2A37\" ; \"HEX\" )"), "01ab");
  EXPECT_EQ(eval("HBLE_Read ( \"Thermo\" ; \"180D\" ; \"FFFF\" ; \"hex\" )"), "?");
  expectLastError("-13", "Unknown characteristic");

  EXPECT_EQ(eval("HBLE_Subscribe ( \"Thermo\" ; \"180D\" ; \"2A37\" ; \"Notified\" ; \"hex\" )"),
            "0");
  // A notification's parameter joins device, service, characteristic and value with carriage
  // returns. The prefix stops just before the value.
  const fmhost::StartedScript* notified = idleUntil(1, "Notified", kThermo + "\r180D\r2A37\r");
  ASSERT_NE(notified, nullptr) << "no notification script";
  EXPECT_EQ(notified->fileName, "Sol.fmp12");
  EXPECT_EQ(eval("HBLE_Disconnect ( \"Thermo\" )"), "0");
  // A successful call puts the last error back to 0 after the -13 above.
  expectLastError("0", "No error");
}

// All four refused calls fail inside the plug-in. The helper's count of served requests proves
// that none of them reached it.
TEST_F(HalyonBLEEndToEnd, ARefusedParameterSendsNoRequest) {
  EXPECT_EQ(eval("HBLE_StopScan ( )"), "?");
  // The first StopScan does reach the helper, so the baseline is exactly one served request.
  const std::size_t before = waitForRequests(1);
  ASSERT_EQ(before, 1u);
  EXPECT_EQ(eval("HBLE_Read ( \"Thermo\" ; \"180D\" ; \"2A37\" ; \"hex\" ; \"inf\" )"), "?");
  expectLastError("-50", "Invalid timeout parameter");
  EXPECT_EQ(eval("HBLE_StartScan ( \"onDiscovery=Missing\" )"), "?");
  EXPECT_EQ(eval("HBLE_Write ( \"Thermo\" ; \"180D\" ; \"2A39\" ; \"01\" ; \"text\" )"), "?");
  // One parameter too many. Its message replaces the earlier refusals' messages.
  EXPECT_EQ(eval("HBLE_StopScan ( 1 )"), "?");
  expectLastError("-50", "Wrong number of parameters");
  // One request that does go out; a request sent before it would be logged before it, and
  // nothing else arrives after it.
  EXPECT_EQ(eval("HBLE_StopScan ( )"), "?");
  EXPECT_EQ(waitForRequests(before + 1), before + 1);
  // Waiting 300 ms for a second extra request must still find just one.
  EXPECT_EQ(waitForRequests(before + 2, milliseconds(300)), before + 1);
}

TEST_F(HalyonBLEEndToEnd, AKilledHelperIsNotRespondingWithinTheCallsTimeout) {
  EXPECT_EQ(eval("HBLE_StopScan ( )"), "?");
  expectLastError("-31", "Not scanning");
  helper.kill();
  const std::string message =
      "Helper App is not responding on port " + std::to_string(helper.port());
  const auto start = Clock::now();
  // A transport failure gives empty text, not "?". The bound allows the call's 1 s timeout plus 5
  // s.
  EXPECT_EQ(eval("HBLE_Read ( \"Thermo\" ; \"180D\" ; \"2A37\" ; \"hex\" ; 1 )"), "");
  EXPECT_LT(Clock::now() - start, milliseconds(1000 + 5000));
  expectLastError("-300", message);
  EXPECT_EQ(eval("HBLE_StopScan ( )"), "?");
  // With the helper gone, value-less operations still answer "?" while value-returning ones answer
  // "". The -300 error persists across calls.
  EXPECT_EQ(eval("HBLE_Get ( \"status\" )"), "");
  expectLastError("-300", message);
  // Idle calls find nothing to start and say nothing.
  host.idle(*plugin, 0);
  EXPECT_TRUE(host.startedScripts().empty());
}

TEST_F(HalyonBLEEndToEnd, EveryCentralFunctionAndItsEventScripts) {
  // With no selector the short version is given.
  EXPECT_EQ(eval("HBLE_Version ( )"), "4.0");
  EXPECT_EQ(eval("HBLE_StartScan ( \"onDiscovery=Found\" )"), "0");
  ASSERT_NE(idleUntil(0, "Found", kThermo), nullptr) << "Thermo not discovered";
  EXPECT_EQ(eval("HBLE_StopScan ( )"), "0");
  // Lookups work both ways: the name gives the identifier, and the identifier gives the name.
  EXPECT_EQ(eval("HBLE_Get ( \"uuid\" ; \"Thermo\" )"), kThermo);
  EXPECT_EQ(eval("HBLE_Get ( \"deviceName\" ; \"" + kThermo + "\" )"), "Thermo");

  // The ¶ in the calculation text is FileMaker's return character, so the three options arrive as
  // separate lines.
  EXPECT_EQ(eval("HBLE_Connect ( \"Thermo\" ; \"onConnect=Connected¶onDiscoverCharacteristics=Ready"
                 "¶onDisconnect=Gone\" )"),
            "0");
  expectNoScriptWhileBusy("Connected");
  // The onConnect parameter is the device identifier alone.
  const fmhost::StartedScript* connected = idleUntil(0, "Connected", "");
  ASSERT_NE(connected, nullptr) << "no connection script";
  EXPECT_EQ(connected->parameter, kThermo);
  EXPECT_EQ(connected->fileName, "Sol.fmp12");
  // Characteristics are reported per service, here as device and service on two lines.
  const fmhost::StartedScript* ready = idleUntil(1, "Ready", kThermo + "\r180D");
  ASSERT_NE(ready, nullptr) << "characteristics of 180D not discovered";
  EXPECT_EQ(ready->parameter, kThermo + "\r180D");
  EXPECT_EQ(eval("HBLE_Get ( \"connections\" )"), kThermo);
  EXPECT_THAT(eval("HBLE_Get ( \"remoteProfile\" ; \"Thermo\" )"), ::testing::HasSubstr("2A39"));
  EXPECT_THAT(eval("HBLE_Get ( \"status\" ; \"Thermo\" )"),
              ::testing::HasSubstr("\"connectedPeripheral\""));

  EXPECT_EQ(eval("HBLE_Write ( \"Thermo\" ; \"180D\" ; \"2A39\" ; \"0102\" ; \"hex\" )"), "0");
  // DontWait sends the write with a timeout of 0, as HandlersTest shows, and still answers "0".
  EXPECT_EQ(eval("HBLE_Write ( \"Thermo\" ; \"180D\" ; \"2A39\" ; \"03\" ; \"hex\" ; \"DontWait\" )"),
            "0");
  expectLastError("0", "No error");
  // A characteristic without the write property: the engine's refusal comes back.
  EXPECT_EQ(eval("HBLE_Write ( \"Thermo\" ; \"180F\" ; \"2A19\" ; \"01\" ; \"hex\" )"), "?");
  EXPECT_NE(eval("HBLE_Get ( \"lastError\" )"), "0");
  // A uint8 read renders the byte as decimal text. The 2 is the call's own timeout in seconds.
  EXPECT_EQ(eval("HBLE_Read ( \"Thermo\" ; \"180F\" ; \"2A19\" ; \"uint8\" ; 2 )"), "100");

  EXPECT_EQ(eval("HBLE_Subscribe ( \"Thermo\" ; \"180D\" ; \"2A37\" ; \"Notified\" ; \"hex\" ; 2 )"),
            "0");
  const fmhost::StartedScript* notified = idleUntil(0, "Notified", "");
  ASSERT_NE(notified, nullptr) << "no notification script";
  // The device adds one to its value before each notification.
  EXPECT_EQ(notified->parameter, kThermo + "\r180D\r2A37\r01ac");

  // A disconnection the solution asked for starts no onDisconnect script.
  EXPECT_EQ(eval("HBLE_Disconnect ( \"Thermo\" )"), "0");
  // 300 ms of idling at level 0 must start no Gone script.
  EXPECT_EQ(idleUntil(0, "Gone", "", milliseconds(300)), nullptr);
  EXPECT_EQ(eval("HBLE_Get ( \"connections\" )"), "");
}

// The plug-in here acts as the peripheral. The remote central in this world writes and subscribes
// once advertising starts, and each event starts the script named in the profile.
TEST_F(HalyonBLEPeripheralEndToEnd, TheLocalPeripheralServesARemoteCentral) {
  const std::string profile =
      R"([{"UUID":"180D","characteristics":[)"
      R"({"UUID":"2A37","properties":"read|notify","afterSubscribe":"Subscribed"},)"
      R"({"UUID":"2A39","properties":"read|write","afterWrite":"Wrote"}]}])";
  std::string quoted;
  // Each double quote becomes \" so the JSON can sit inside the calculation's string literal. No
  // other character of this profile needs escaping.
  for (char c : profile) quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
  EXPECT_EQ(eval("HBLE_Set ( \"localProfile\" ; \"" + quoted + "\" )"), "0");
  EXPECT_THAT(eval("HBLE_Get ( \"localProfile\" )"), ::testing::HasSubstr("2A39"));
  // The hex 6869 is the bytes of "hi", which is why the UTF-8 read below gives "hi".
  EXPECT_EQ(eval("HBLE_SetLocalCharacteristic ( \"180D\" ; \"2A37\" ; \"6869\" ; \"HEX\" )"), "0");
  EXPECT_EQ(eval("HBLE_GetLocalCharacteristic ( \"180D\" ; \"2A37\" ; \"utf-8\" )"), "hi");

  EXPECT_EQ(eval("HBLE_StartAdvertising ( \"\" )"), "0");
  EXPECT_THAT(eval("HBLE_Get ( \"status\" )"), ::testing::HasSubstr("\"isAdvertising\": true"));
  expectNoScriptWhileBusy("Wrote");
  // The write's parameter is the writing central's identifier, a return, and the written value
  // decoded as text.
  const fmhost::StartedScript* wrote = idleUntil(1, "Wrote", "");
  ASSERT_NE(wrote, nullptr) << "the central's write started no script";
  EXPECT_EQ(wrote->parameter, kCentral + "\rhi");
  EXPECT_EQ(wrote->fileName, "Sol.fmp12");
  const fmhost::StartedScript* subscribed = idleUntil(0, "Subscribed", "");
  ASSERT_NE(subscribed, nullptr) << "the central's subscription started no script";
  // The subscription's parameter also carries 2A37's value, set above to "hi".
  EXPECT_EQ(subscribed->parameter, kCentral + "\rhi");
  // 2A39 now holds what the central wrote.
  EXPECT_EQ(eval("HBLE_GetLocalCharacteristic ( \"180D\" ; \"2A39\" )"), "hi");
  EXPECT_EQ(eval("HBLE_Get ( \"subscribed\" )"), kCentral);

  // Authorization is set per central. Its level then appears in that central's status.
  EXPECT_EQ(eval("HBLE_Set ( \"authorization\" ; \"" + kCentral + "\" ; 2 )"), "0");
  EXPECT_THAT(eval("HBLE_Get ( \"status\" ; \"" + kCentral + "\" )"),
              ::testing::HasSubstr("\"authorizationLevel\": 2"));
  EXPECT_EQ(eval("HBLE_StopAdvertising ( )"), "0");
  EXPECT_THAT(eval("HBLE_Get ( \"status\" )"), ::testing::HasSubstr("\"isAdvertising\": false"));
  expectLastError("0", "No error");
}

TEST_F(HalyonBLEEndToEnd, EveryHelperCallOfAKilledHelperIsNotResponding) {
  helper.kill();
  const std::string message =
      "Helper App is not responding on port " + std::to_string(helper.port());
  struct Case {
    const char* calculation;
    const char* result;
  };
  // Value-less operations answer "?" and value-returning ones "", matching
  // AKilledHelperIsNotRespondingWithinTheCallsTimeout.
  const Case cases[] = {
      {"HBLE_StartScan ( \"onDiscovery=Found\" )", "?"},
      {"HBLE_Connect ( \"Thermo\" ; \"onConnect=Connected\" )", "?"},
      {"HBLE_Disconnect ( \"Thermo\" )", "?"},
      {"HBLE_Write ( \"Thermo\" ; \"180D\" ; \"2A39\" ; \"01\" ; \"hex\" ; 1 )", "?"},
      {"HBLE_Subscribe ( \"Thermo\" ; \"180D\" ; \"2A37\" ; \"Notified\" ; \"hex\" ; 1 )", "?"},
      {"HBLE_StartAdvertising ( \"\" )", "?"},
      {"HBLE_StopAdvertising ( )", "?"},
      {"HBLE_SetLocalCharacteristic ( \"180D\" ; \"2A37\" ; \"01\" ; \"hex\" )", "?"},
      {"HBLE_Set ( \"localProfile\" ; \"[]\" )", "?"},
      {"HBLE_Set ( \"authorization\" ; \"" "5F0C0E2A-0000-4000-8000-000000000001" "\" ; 1 )", "?"},
      {"HBLE_GetLocalCharacteristic ( \"180D\" ; \"2A37\" )", ""},
      {"HBLE_Get ( \"devices\" )", ""},
      {"HBLE_Get ( \"status\" ; \"Thermo\" )", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.calculation);
    const auto start = Clock::now();
    EXPECT_EQ(eval(c.calculation), c.result);
    // Well inside the shortest timeout of these calls (1 s): nothing waits for a dead helper.
    EXPECT_LT(Clock::now() - start, milliseconds(1000));
    expectLastError("-300", message);
  }
}

TEST_F(HalyonBLESlowDeviceEndToEnd, AConnectWaitsForTheTimeoutItsOptionsGive) {
  // A default timeout too small to tell from zero is out of range, not an instant timeout.
  EXPECT_EQ(eval("HBLE_Set ( \"defaultTimeout\" ; \"1e-400\" )"), "?");
  expectLastError("-50", "Invalid timeout parameter");
  EXPECT_EQ(eval("HBLE_Get ( \"defaultTimeout\" )"), "3");

  EXPECT_EQ(eval("HBLE_StartScan ( \"onDiscovery=Found\" )"), "0");
  ASSERT_NE(idleUntil(0, "Found", ""), nullptr) << "the slow device was not discovered";
  EXPECT_EQ(eval("HBLE_StopScan ( )"), "0");
  // The call's own timeout would give the helper 5.1 s to answer; the options give it 10 s
  // to connect, and the device takes 6.
  EXPECT_EQ(eval("HBLE_Set ( \"defaultTimeout\" ; 0.1 )"), "0");
  const auto start = Clock::now();
  EXPECT_EQ(eval("HBLE_Connect ( \"Slow\" ; \"onConnect=Connected¶timeout=10\" )"), "0");
  // Lasting at least 6 s shows the connect waited for the device under the options' timeout rather
  // than ending on the 0.1 s default.
  EXPECT_GE(Clock::now() - start, milliseconds(6000));
  expectLastError("0", "No error");
  // The connection succeeded, so its onConnect script still starts at idle.
  EXPECT_NE(idleUntil(0, "Connected", ""), nullptr) << "no onConnect script";
}

}  // namespace
}  // namespace hble
