/*
 * Tests connecting to and disconnecting from a simulated peripheral through the CentralFixture
 * helpers. The fixture constructor adds Thermo, discovers it and clears the radio's request log,
 * so request counts include only each test's own calls. answerNext scripts how the device answers
 * its next request of a kind. issue starts a call whose result is collected later with get, and
 * advance moves the manual clock so deadlines and answers fall in a set order. The tests cover
 * connecting by name or ID, lookup failures, zero, negative and option timeouts, races at the
 * deadline, newer attempts taking over, cancellation, link loss, and which file each script runs
 * in.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "CentralFixture.h"

namespace central_testing {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

const Outcome kOk{0, "No error"};
const Outcome kTimeout{-100, "Operation timeout"};

// Options are key=value pairs separated by '\r', and each one names the script for a connection
// event.
const char* const kAllScripts =
    "onConnect=Up\ronConnectionFailed=Failed\ronDisconnect=Gone\r"
    "onDiscoverServices=Services\ronDiscoverCharacteristics=Chars";

class CentralConnectTest : public CentralFixture {
 protected:
  CentralConnectTest() {
    radio().addPeripheral(thermo());
    discoverDevices();
    radio().clearRequests();
  }
};

TEST_F(CentralConnectTest, ConnectByNameRunsTheScriptsInOrder) {
  // The scripts run in order: connect, service discovery, then one characteristic line per service
  // with that service's ID after a '\r'.
  connectAndDiscover("Thermo", kAllScripts);
  EXPECT_THAT(
      scriptLines(),
      ElementsAre(std::string("Up: ") + kThermoID, std::string("Services: ") + kThermoID,
                  std::string("Chars: ") + kThermoID + "\r180D",
                  std::string("Chars: ") + kThermoID + "\r6E400001-B5A3-F393-E0A9-E50E24DCCA9E"));
  // Recorded under the device ID; the name now finds the connection.
  const auto connections = central().getConnectedDevices();
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections.begin()->first, kThermoID);
  EXPECT_TRUE(central().isConnected("Thermo"));
  EXPECT_TRUE(central().isConnected(kThermoID));
  // A second connect by name finds the existing connection and fails with -40.
  EXPECT_EQ(connect("Thermo"), (Outcome{-40, "Already connected"}));
  EXPECT_TRUE(engine.out.contains("CentralDelegate: Connected to Peripheral " +
                                  std::string(kThermoID) + " (Thermo)"));
  EXPECT_TRUE(engine.out.contains("CentralDelegate: Discovered characteristics for Service 180D"));
}

TEST_F(CentralConnectTest, LookupFailuresDoNotWait) {
  // Lookup and option errors are returned before anything is sent, so no connect request is
  // logged.
  EXPECT_EQ(connect(kOtherID), (Outcome{-11, "Unknown device"}));
  EXPECT_EQ(connect("Nobody"), (Outcome{-11, "Unknown device"}));
  // A second peripheral with the same name makes the name ambiguous (-12).
  radio().addPeripheral(thermo(kTwin, "Thermo"));
  discoverDevices();
  EXPECT_EQ(connect("Thermo"), (Outcome{-12, "Name matches multiple devices"}));
  EXPECT_EQ(connect(kThermoID, "bogus=1"), (Outcome{-50, "Unknown connection option: bogus"}));
  EXPECT_THAT(radio().requests(Request::connect), IsEmpty());
}

TEST_F(CentralConnectTest, TimeoutRunsTheFailureScriptAndALateConnectionIsCancelled) {
  // The device answers after 5 s and the timeout is 2 s. At 1.999 s the call is still waiting, and
  // at 2.0 s it ends with -100 and runs onConnectionFailed.
  radio().answerNext(kThermo, Request::connect, Answer::after(5));
  auto result = issue(Request::connect, [this] { return connect("Thermo", kAllScripts, 2.0); });
  advance(1.999);
  EXPECT_TRUE(stillRunning(result));
  advance(0.001);
  EXPECT_EQ(result.get(), kTimeout);
  EXPECT_THAT(scriptLines(), ElementsAre(std::string("Failed: ") + kThermoID));

  advance(3);  // the device answers now: nobody wants it any more
  advance(0.005);
  EXPECT_THAT(scriptLines(), IsEmpty());
  // When the late answer arrives, the connection is cancelled without running onConnect or
  // onDisconnect, and one cancelConnection is logged.
  EXPECT_FALSE(central().isConnected(kThermoID));
  EXPECT_FALSE(radio().isConnected(kThermo));
  EXPECT_EQ(radio().requests(Request::cancelConnection).size(), 1u);
  EXPECT_TRUE(engine.out.contains("CentralDelegate: Disconnected from Peripheral " +
                                  std::string(kThermoID) + " (Thermo)"));
}

TEST_F(CentralConnectTest, CompletionExactlyAtTheDeadlineIsOneOutcome) {
  // An answer that lands exactly at the 2 s deadline counts as success. Only "Up" runs, and
  // "Failed" does not.
  radio().answerNext(kThermo, Request::connect, Answer::after(2));
  auto result = issue(Request::connect, [this] { return connect(kThermoID, kAllScripts, 2.0); });
  advance(2);
  EXPECT_EQ(result.get(), kOk);
  EXPECT_TRUE(central().isConnected(kThermoID));
  EXPECT_THAT(scriptLines(), ElementsAre(std::string("Up: ") + kThermoID));
}

TEST_F(CentralConnectTest, CompletionBetweenTheDeadlineAndTheCollectStepIsOneOutcome) {
  radio().answerNext(kThermo, Request::connect, Answer::after(2));
  auto result = issue(Request::connect, [this] { return connect(kThermoID, kAllScripts, 2.0); });
  // holdQueue blocks the collect step after the wait has ended. The answer arrives in that gap and
  // is still taken as one successful outcome.
  std::promise<void> gate = holdQueue();
  clock.advanceSeconds(2);
  EXPECT_TRUE(stillRunning(result));  // the wait is over; the collect step is held
  gate.set_value();
  EXPECT_EQ(result.get(), kOk);
  EXPECT_TRUE(central().isConnected(kThermoID));
  EXPECT_THAT(scriptLines(), ElementsAre(std::string("Up: ") + kThermoID));
  // Nothing is left over for the next connect, which waits for its own answer.
  EXPECT_EQ(perform([](PluginApi& api) { api.disconnect(kThermoID); }), kOk);
  advance(0.005);
  // The next connect's device never answers and the call times out, so the earlier answer was used
  // up by its own call.
  radio().answerNext(kThermo, Request::connect, Answer::never());
  auto next = issue(Request::connect, [this] { return connect(kThermoID, "", 1.0); });
  advance(1);
  EXPECT_EQ(next.get(), kTimeout);
}

TEST_F(CentralConnectTest, RadioFailureIsReportedWithItsText) {
  // A radio failure becomes -15, and the radio's text is passed through unchanged.
  radio().answerNext(kThermo, Request::connect,
                     Answer::failure({14, "Peer removed pairing information."}));
  auto result = issue(Request::connect, [this] { return connect(kThermoID, kAllScripts); });
  advance(0.005);
  EXPECT_EQ(result.get(), (Outcome{-15, "Peer removed pairing information."}));
  EXPECT_THAT(scriptLines(), ElementsAre(std::string("Failed: ") + kThermoID));
  EXPECT_TRUE(
      engine.out.contains("CentralDelegate: Failed to connect. Peer removed pairing information."));
  EXPECT_FALSE(central().isConnected(kThermoID));
}

TEST_F(CentralConnectTest, OptionTimeoutReplacesTheCallsTimeout) {
  radio().answerNext(kThermo, Request::connect, Answer::never());
  // The timeout=10 option replaces the 3.0 argument: the call is still running at 3 s and times
  // out at 10 s.
  auto result = issue(Request::connect, [this] { return connect(kThermoID, "timeout=10", 3.0); });
  advance(3);
  EXPECT_TRUE(stillRunning(result));
  advance(7);
  EXPECT_EQ(result.get(), kTimeout);
}

TEST_F(CentralConnectTest, TimeoutZeroReturnsAtOnceAndScriptsComeLater) {
  // timeout=0 returns success before the link exists. onConnect runs only once the answer arrives.
  EXPECT_EQ(connect(kThermoID, "timeout=0\ronConnect=Up", 3.0), kOk);
  EXPECT_FALSE(central().isConnected(kThermoID));
  advance(0.005);
  EXPECT_TRUE(central().isConnected(kThermoID));
  EXPECT_THAT(scriptLines(), ElementsAre(std::string("Up: ") + kThermoID));
}

TEST_F(CentralConnectTest, NegativeTimeoutGivesUpAtOnce) {
  // A negative deadline has already passed, so the call reports a timeout at once and runs the
  // failure script. The answer that comes later is cancelled.
  EXPECT_EQ(connect(kThermoID, "onConnectionFailed=Failed", -1.0), kTimeout);
  EXPECT_THAT(scriptLines(), ElementsAre(std::string("Failed: ") + kThermoID));
  advance(0.005);  // the late connection is cancelled
  EXPECT_FALSE(central().isConnected(kThermoID));
  EXPECT_THAT(scriptLines(), IsEmpty());
}

TEST_F(CentralConnectTest, ASignalNobodyWaitedForDoesNotAnswerTheNextConnect) {
  // A connect that did not wait completes later...
  EXPECT_EQ(connect(kThermoID, "timeout=0"), kOk);
  advance(0.005);
  EXPECT_TRUE(central().isConnected(kThermoID));
  EXPECT_EQ(perform([](PluginApi& api) { api.disconnect(kThermoID); }), kOk);
  advance(0.005);
  // ...and the next connect waits for its own answer, which never comes.
  radio().answerNext(kThermo, Request::connect, Answer::never());
  auto result = issue(Request::connect, [this] { return connect(kThermoID, "", 1.0); });
  advance(1);
  EXPECT_EQ(result.get(), kTimeout);
  EXPECT_FALSE(central().isConnected(kThermoID));
}

TEST_F(CentralConnectTest, ANewerConnectTakesOverAndTheOlderAttemptIsCancelled) {
  // Both calls use 1e9 s timeouts, so only the takeover can end the older wait. The second case
  // sends the newer connect to the same device.
  radio().addPeripheral(thermo(kOther, "Other"));
  discoverDevices();
  struct Case {
    const char* name;
    const char* newerDevice;
  };
  for (const Case& c : {Case{"another device", kOtherID}, Case{"the same device", kThermoID}}) {
    SCOPED_TRACE(c.name);
    radio().clearRequests();
    radio().answerNext(kThermo, Request::connect, Answer::never());
    auto older = issue(Request::connect,
                       [this] { return connect(kThermoID, "onConnectionFailed=Failed", 1e9); });
    auto newer = issue(Request::connect, [&] { return connect(c.newerDevice, "", 1e9); });
    // The older ends before the clock moves, as a timeout, and its attempt is withdrawn.
    EXPECT_EQ(older.get(), kTimeout);
    const auto cancelled = radio().requests(Request::cancelConnection);
    ASSERT_EQ(cancelled.size(), 1u);
    EXPECT_EQ(cancelled[0].device, kThermo);
    advance(0.005);
    EXPECT_EQ(newer.get(), kOk);
    EXPECT_TRUE(central().isConnected(c.newerDevice));
    EXPECT_THAT(scriptLines(), ElementsAre(std::string("Failed: ") + kThermoID));
    // Disconnecting at the end of each pass lets the next case start with nothing connected.
    EXPECT_EQ(perform([&](PluginApi& api) { api.disconnect(c.newerDevice); }), kOk);
    advance(0.005);
  }
  EXPECT_FALSE(central().isConnected(kThermoID));
}

TEST_F(CentralConnectTest, CancellingEndsAWaitingConnectAndRefusesLaterOnes) {
  radio().answerNext(kThermo, Request::connect, Answer::never());
  auto waiting = issue(Request::connect, [this] { return connect(kThermoID, "", 1e9); });
  // cancelPendingRequests ends the waiting connect as a timeout and withdraws its attempt.
  engine.plugin.cancelPendingRequests();
  EXPECT_EQ(waiting.get(), kTimeout);
  EXPECT_EQ(radio().requests(Request::cancelConnection).size(), 1u);
  // After cancelling, a later connect returns a timeout without sending anything.
  EXPECT_EQ(connect(kThermoID, "", 1e9), kTimeout);
  EXPECT_EQ(radio().requests(Request::connect).size(), 1u);  // the later one sent nothing
  EXPECT_FALSE(central().isConnected(kThermoID));
}

TEST_F(CentralConnectTest, DisconnectStartsNoScriptAndASecondOneFails) {
  connectAndDiscover("Thermo", kAllScripts);
  takeScripts();
  // A disconnect requested by the plugin runs no onDisconnect script. A second disconnect, or one
  // for an unknown name, fails with -30.
  EXPECT_EQ(perform([](PluginApi& api) { api.disconnect("Thermo"); }), kOk);
  advance(0.005);
  EXPECT_FALSE(radio().isConnected(kThermo));
  EXPECT_THAT(scriptLines(), IsEmpty());
  EXPECT_EQ(perform([](PluginApi& api) { api.disconnect("Thermo"); }),
            (Outcome{-30, "Device is not connected"}));
  EXPECT_EQ(perform([](PluginApi& api) { api.disconnect("Nobody"); }),
            (Outcome{-30, "Device is not connected"}));
}

TEST_F(CentralConnectTest, LinkLossRunsOnDisconnectAndEndsAPendingReadAtItsDeadline) {
  connectAndDiscover(kThermoID, kAllScripts);
  takeScripts();
  radio().answerNext(kThermo, Request::read, Answer::after(1));
  auto pending = issue(Request::read, [this] { return read(kThermoID, "180D", "2A37", "hex", 2); });
  // Losing the link runs onDisconnect but does not end the pending read. The read ends only at its
  // 2 s deadline: it is still running at 1.5 s and times out at 2 s.
  radio().dropLink(kThermo, bt::Error{7, "The specified device has disconnected from us."});
  settle();
  EXPECT_THAT(scriptLines(), ElementsAre(std::string("Gone: ") + kThermoID));
  EXPECT_FALSE(central().isConnected(kThermoID));
  advance(1.5);
  EXPECT_TRUE(stillRunning(pending));
  advance(0.5);
  EXPECT_EQ(pending.get(), std::make_pair(std::string("?"), kTimeout));
}

TEST_F(CentralConnectTest, ScriptsKeepTheFileOfTheirOwnCall) {
  // The connect is made from file "A.fmp12" and the subscribe from "B.fmp12". The notification
  // script and the disconnect script each run in the file of the call that registered them.
  auto result = issue(Request::connect,
                      [this] { return connect(kThermoID, "onDisconnect=Gone", 3.0, "A.fmp12"); });
  advance(0.005);
  ASSERT_EQ(result.get(), kOk);
  advance(0.005);
  advance(0.005);
  ASSERT_EQ(subscribe(kThermoID, "180D", "2A37", "OnValue", "hex", 0, "B.fmp12"), kOk);
  advance(0.005);  // notifications on
  radio().pushNotification(kThermo, kHeartRate, kMeasurement, {0x01});
  settle();
  radio().dropLink(kThermo);
  settle();
  const auto scripts = takeScripts();
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(scripts[0].script_name, "OnValue");
  EXPECT_EQ(scripts[0].file_name, "B.fmp12");
  EXPECT_EQ(scripts[1].script_name, "Gone");
  EXPECT_EQ(scripts[1].file_name, "A.fmp12");
}

}  // namespace
}  // namespace central_testing
