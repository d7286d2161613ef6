/*
 * Tests reading, writing and subscribing on a connected simulated peripheral through
 * CentralFixture. The constructor adds Thermo and Twin, discovers both, connects and discovers
 * only Thermo, then clears the request log. The *Answered helpers issue a call, advance 5 ms so
 * the device's normal answer arrives, and return the result. The tests cover format conversion,
 * the checks made before anything is sent and their order, failures and timeouts, late answers
 * that must not reach the next request, newer requests of one kind taking over, cancellation,
 * characteristics left from before a reconnect, and notification scripts.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "CentralFixture.h"

namespace central_testing {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

const Outcome kOk{0, "No error"};
const Outcome kTimeout{-100, "Operation timeout"};
// These name the second service and characteristic. Reading the characteristic gives "A" in utf-8,
// which is "41" in hex.
const std::string kCustomService = "6E400001-B5A3-F393-E0A9-E50E24DCCA9E";
const std::string kCustomValue = "6E400003-B5A3-F393-E0A9-E50E24DCCA9E";

class CentralReadWriteTest : public CentralFixture {
 protected:
  CentralReadWriteTest() {
    radio().addPeripheral(thermo());
    radio().addPeripheral(thermo(kTwin, "Twin"));
    discoverDevices();
    connectAndDiscover(kThermoID);
    radio().clearRequests();
  }

  // A read that the device answers after its latency.
  std::pair<std::string, Outcome> readAnswered(const std::string& device, const std::string& servID,
                                               const std::string& charID,
                                               const std::string& format) {
    auto result = issue(Request::read, [=, this] { return read(device, servID, charID, format); });
    // Five ms is enough for the device's normal answer to arrive before get collects the result.
    advance(0.005);
    return result.get();
  }
  Outcome writeAnswered(const std::string& charID, const std::string& value,
                        const std::string& format) {
    // Every write through this helper targets Thermo's 180D with a 3 s timeout.
    auto result = issue(Request::write,
                        [=, this] { return write(kThermoID, "180D", charID, value, format, 3); });
    advance(0.005);
    return result.get();
  }
  Outcome subscribeAnswered(const std::string& servID, const std::string& charID,
                            const std::string& script, const std::string& format) {
    auto result = issue(Request::setNotify, [=, this] {
      return subscribe(kThermoID, servID, charID, script, format, 3);
    });
    advance(0.005);
    return result.get();
  }
};

TEST_F(CentralReadWriteTest, ReadConvertsTheAnswerInTheRequestedFormat) {
  // Format names are matched without case, so "HEX" works. An unknown format fails only after the
  // device has answered, which is why four reads are logged.
  EXPECT_EQ(readAnswered(kThermoID, "180D", "2A37", "hex"),
            std::make_pair(std::string("01ab"), kOk));
  EXPECT_EQ(readAnswered("Thermo", "180D", "2A37", "HEX"),
            std::make_pair(std::string("01ab"), kOk));
  EXPECT_EQ(readAnswered(kThermoID, kCustomService, kCustomValue, "utf-8"),
            std::make_pair(std::string("A"), kOk));
  // The format is looked at only once the device has answered.
  EXPECT_EQ(readAnswered(kThermoID, "180D", "2A37", "xyz"),
            std::make_pair(std::string("?"), Outcome{-16, "Unknown format type"}));
  EXPECT_EQ(radio().requests(Request::read).size(), 4u);
  EXPECT_TRUE(engine.out.contains("CentralDelegate: Update value for Characteristic 2A37"));
}

TEST_F(CentralReadWriteTest, AValueThatReadsAsTheBadResultIsStillASuccess) {
  // A stored "?" reads back as "?" with code 0. Only the outcome tells it apart from a failed
  // read.
  auto written = issue(Request::write, [this] {
    return write(kThermoID, kCustomService, kCustomValue, "?", "utf-8", 3);
  });
  advance(0.005);
  ASSERT_EQ(written.get(), kOk);
  // Only the code tells this "?" from a failed read's.
  EXPECT_EQ(readAnswered(kThermoID, kCustomService, kCustomValue, "utf-8"),
            std::make_pair(std::string("?"), kOk));
}

TEST_F(CentralReadWriteTest, ReadOfAnEmptyValue) {
  // An empty value is "" in hex and utf-8, but uint8 needs exactly one byte, so it fails with -16.
  EXPECT_EQ(readAnswered(kThermoID, "180D", "2A19", "hex"), std::make_pair(std::string(""), kOk));
  EXPECT_EQ(readAnswered(kThermoID, "180D", "2A19", "utf-8"), std::make_pair(std::string(""), kOk));
  EXPECT_EQ(readAnswered(kThermoID, "180D", "2A19", "uint8"),
            std::make_pair(std::string("?"), Outcome{-16, "Data must be 1 byte long"}));
}

TEST_F(CentralReadWriteTest, ReadFailuresBeforeAnythingIsSent) {
  const std::string bad = "?";
  // Service and characteristic IDs are matched with case. Each failure below comes before anything
  // is sent: an unknown ID, the unconnected Twin, a missing read property, and an ambiguous name.
  EXPECT_EQ(read(kThermoID, "180d", "2A37", "hex"),
            std::make_pair(bad, Outcome{-13, "Unknown characteristic"}));
  EXPECT_EQ(read(kThermoID, "180D", "2a37", "hex"),
            std::make_pair(bad, Outcome{-13, "Unknown characteristic"}));
  EXPECT_EQ(read(kTwinID, "180D", "2A37", "hex"),
            std::make_pair(bad, Outcome{-30, "Device is not connected"}));
  EXPECT_EQ(read(kThermoID, "180D", "2A39", "hex"),
            std::make_pair(bad, Outcome{-16, "Characteristics does not have a read property"}));
  radio().addPeripheral(thermo(kOther, "Thermo"));
  discoverDevices();
  EXPECT_EQ(read("Thermo", "180D", "2A37", "hex"),
            std::make_pair(bad, Outcome{-12, "Name matches multiple devices"}));
  EXPECT_THAT(radio().requests(Request::read), IsEmpty());
}

TEST_F(CentralReadWriteTest, ReadErrorsAndTimeouts) {
  // A radio failure becomes -16, and the radio's text is passed through.
  radio().answerNext(kThermo, Request::read, Answer::failure({2, "Reading is not permitted."}));
  EXPECT_EQ(readAnswered(kThermoID, "180D", "2A37", "hex"),
            std::make_pair(std::string("?"), Outcome{-16, "Reading is not permitted."}));

  // Timeout 0 sends the request and gives up at once.
  EXPECT_EQ(read(kThermoID, "180D", "2A37", "hex", 0), std::make_pair(std::string("?"), kTimeout));
  EXPECT_EQ(read(kThermoID, "180D", "2A37", "hex", -2), std::make_pair(std::string("?"), kTimeout));
  EXPECT_EQ(radio().requests(Request::read).size(), 3u);
  advance(0.005);  // their late answers change nothing

  // The device answers after 1.5 s, past the 1 s deadline, so the read times out.
  radio().answerNext(kThermo, Request::read, Answer::after(1.5));
  auto slow = issue(Request::read, [this] { return read(kThermoID, "180D", "2A37", "hex", 1); });
  advance(1);
  EXPECT_EQ(slow.get(), std::make_pair(std::string("?"), kTimeout));
}

TEST_F(CentralReadWriteTest, ATimedOutReadLeavesNoAnswerForTheNext) {
  // The first read's answer comes after its deadline...
  radio().answerNext(kThermo, Request::read, Answer::after(2));
  auto first = issue(Request::read, [this] { return read(kThermoID, "180D", "2A37", "hex", 1); });
  advance(1);
  EXPECT_EQ(first.get(), std::make_pair(std::string("?"), kTimeout));
  advance(1);
  // ...or lands after the deadline but before the read collects its outcome...
  radio().answerNext(kThermo, Request::read, Answer::after(1));
  auto racing = issue(Request::read, [this] { return read(kThermoID, "180D", "2A37", "hex", 1); });
  // The answer lands after the deadline but while the collect step is held, so this read still
  // gets the value.
  std::promise<void> gate = holdQueue();
  clock.advanceSeconds(1);
  EXPECT_TRUE(stillRunning(racing));  // its wait has ended; its collect step waits
  gate.set_value();
  EXPECT_EQ(racing.get(), std::make_pair(std::string("01ab"), kOk));
  // ...and the next read, which the device never answers, does not take either for its own.
  radio().answerNext(kThermo, Request::read, Answer::never());
  auto second = issue(Request::read, [this] { return read(kThermoID, "180D", "2A37", "hex", 1); });
  advance(1);
  EXPECT_EQ(second.get(), std::make_pair(std::string("?"), kTimeout));
}

TEST_F(CentralReadWriteTest, ANewerReadTakesOverAndTheOlderEndsAtOnce) {
  // The second read targets another characteristic and takes over the waiting one. Both requests
  // are sent, and the first request's answer, arriving later, is used by neither read.
  radio().answerNext(kThermo, Request::read, Answer::after(1));
  auto first = issue(Request::read, [this] { return read(kThermoID, "180D", "2A37", "hex", 3); });
  auto second = issue(Request::read,
                      [this] { return read(kThermoID, kCustomService, kCustomValue, "hex", 3); });
  // The older read is over before the clock moves at all; the newer gets its own value.
  EXPECT_EQ(first.get(), std::make_pair(std::string("?"), kTimeout));
  advance(0.005);
  EXPECT_EQ(second.get(), std::make_pair(std::string("41"), kOk));
  advance(1);  // the older read's answer comes now, for nobody
  EXPECT_EQ(radio().requests(Request::read).size(), 2u);
}

TEST_F(CentralReadWriteTest, EachWaitingKindIsTakenOverByItsNewestRequest) {
  struct Kind {
    const char* name;
    Request request;
    std::function<Outcome(const std::string& charID)> call;
  };
  // Each kind runs with 1e9 s timeouts, so only the newer request can end the older one.
  const Kind kinds[] = {
      {"read", Request::read,
       [this](const std::string& charID) {
         return read(kThermoID, kCustomService, charID, "hex", 1e9).second;
       }},
      {"write", Request::write,
       [this](const std::string& charID) {
         return write(kThermoID, kCustomService, charID, "01", "hex", 1e9);
       }},
      {"subscribe", Request::setNotify,
       [this](const std::string& charID) {
         return subscribe(kThermoID, kCustomService, charID, "S", "hex", 1e9);
       }},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    // The device never answers the older request; the newer one is answered.
    radio().answerNext(kThermo, kind.request, Answer::never());
    auto older = issue(kind.request, [&] { return kind.call(kCustomValue); });
    auto newer = issue(kind.request, [&] { return kind.call(kCustomValue); });
    EXPECT_EQ(older.get(), kTimeout);  // before the clock has moved at all
    advance(0.005);
    EXPECT_EQ(newer.get(), kOk);
  }
}

TEST_F(CentralReadWriteTest, ARequestOfAnotherKindLeavesAWaitingOneAlone) {
  // A write and a subscribe leave the waiting read alone, and it times out only at its own 2 s
  // deadline.
  radio().answerNext(kThermo, Request::read, Answer::never());
  auto waiting = issue(Request::read, [this] { return read(kThermoID, "180D", "2A37", "hex", 2); });
  EXPECT_EQ(writeAnswered("2A39", "01", "hex"), kOk);
  EXPECT_EQ(subscribeAnswered("180D", "2A37", "OnValue", "hex"), kOk);
  EXPECT_TRUE(stillRunning(waiting));
  advance(2);
  EXPECT_EQ(waiting.get(), std::make_pair(std::string("?"), kTimeout));
}

TEST_F(CentralReadWriteTest, CancellingEndsWaitingRequestsAndRefusesLaterOnes) {
  radio().answerNext(kThermo, Request::read, Answer::never());
  radio().answerNext(kThermo, Request::write, Answer::never());
  auto reading =
      issue(Request::read, [this] { return read(kThermoID, "180D", "2A37", "hex", 1e9); });
  auto writing =
      issue(Request::write, [this] { return write(kThermoID, "180D", "2A39", "01", "hex", 1e9); });
  // Cancelling ends every waiting request as a timeout.
  engine.plugin.cancelPendingRequests();
  EXPECT_EQ(reading.get(), std::make_pair(std::string("?"), kTimeout));
  EXPECT_EQ(writing.get(), kTimeout);

  // Later requests end at once and send nothing; those that wait for nothing still go.
  radio().clearRequests();
  EXPECT_EQ(read(kThermoID, "180D", "2A37", "hex", 1e9),
            std::make_pair(std::string("?"), kTimeout));
  EXPECT_EQ(write(kThermoID, "180D", "2A39", "01", "hex", 1e9), kTimeout);
  EXPECT_EQ(subscribe(kThermoID, "180D", "2A37", "S", "hex", 1e9), kTimeout);
  EXPECT_THAT(radio().requests(Request::read), IsEmpty());
  EXPECT_THAT(radio().requests(Request::setNotify), IsEmpty());
  // A write with timeout 0 waits for nothing, so it is still sent after the cancel.
  EXPECT_EQ(write(kThermoID, "180D", "2A3A", "01", "hex", 0), kOk);
  settle();
  EXPECT_EQ(radio().requests(Request::write).size(), 1u);
}

TEST_F(CentralReadWriteTest, CharacteristicsFromBeforeAReconnectionTimeOutCleanly) {
  // After the link drops, the reconnect succeeds but service discovery never answers, so only the
  // old connection's characteristics are stored.
  radio().dropLink(kThermo);
  settle();
  radio().answerNext(kThermo, Request::discoverServices, Answer::never());
  auto reconnect = issue(Request::connect, [this] { return connect(kThermoID); });
  advance(0.005);
  ASSERT_EQ(reconnect.get(), kOk);
  // The stored characteristic belongs to the last connection: no answer comes for it.
  auto stale = issue(Request::read, [this] { return read(kThermoID, "180D", "2A37", "hex", 2); });
  advance(2);
  EXPECT_EQ(stale.get(), std::make_pair(std::string("?"), kTimeout));
  // The write with timeout 0 reports success, but the device's value stays empty.
  EXPECT_EQ(write(kThermoID, "180D", "2A3A", "01", "hex", 0), kOk);  // sent, lost
  EXPECT_EQ(radio().value(kThermo, kHeartRate, kCommand), Bytes{});
}

TEST_F(CentralReadWriteTest, WriteChecksComeInOrder) {
  struct Case {
    const char* device;
    const char* charID;
    const char* value;
    const char* format;
    double timeout;
    Outcome expected;
  };
  // The 21 characters are over the length limit for a write to this device.
  const std::string tooLong(21, 'x');
  // The checks run in this order: value conversion, device, length, characteristic, then the
  // property required by the timeout. A timeout of 0 needs write-without-response and a positive
  // one needs write. A negative one tests no property.
  const std::vector<Case> cases = {
      // The value is converted before anything else, even the device.
      {"Nobody",
       "2A39",
       "abc",
       "hex",
       3,
       {-17, "Hex string must have an even number of characters"}},
      {"Nobody", "2A39", "01", "xyz", 3, {-17, "Unknown format type"}},
      {"Nobody", "2A39", "01", "hex", 3, {-30, "Device is not connected"}},
      // Length before characteristic.
      {kThermoID, "FFFF", tooLong.c_str(), "utf-8", 3, {-17, "Data is too long"}},
      {kThermoID, "FFFF", "01", "hex", 3, {-13, "Unknown characteristic"}},
      // The property follows the timeout.
      {kThermoID,
       "2A39",
       "0102",
       "hex",
       0,
       {-17, "Characteristic does not have write without response property"}},
      {kThermoID, "2A3A", "0102", "hex", 3, {-17, "Characteristic does not have write property"}},
      {kThermoID, "2A37", "0102", "hex", -1, kOk},  // no property tested
      {kThermoID, "2A3A", "0102", "hex", 0, kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.charID) + " " + c.value + " " + std::to_string(c.timeout));
    EXPECT_EQ(write(c.device, "180D", c.charID, c.value, c.format, c.timeout), c.expected);
  }
  // Only two writes pass every check: the negative-timeout write to 2A37 and the zero-timeout
  // write to 2A3A. The first is sent without response, and the second leaves 0102 stored.
  settle();
  const auto writes = radio().requests(Request::write);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_FALSE(writes[0].flag);  // without response
  EXPECT_EQ(radio().value(kThermo, kHeartRate, kCommand), (Bytes{0x01, 0x02}));
}

TEST_F(CentralReadWriteTest, WriteWithResponseWaitsForTheDevice) {
  // The two UTF-8 bytes are sent as they are.
  EXPECT_EQ(writeAnswered("2A39", "\xC3\xA9", "utf-8"), kOk);
  EXPECT_EQ(radio().value(kThermo, kHeartRate, kControl), (Bytes{0xC3, 0xA9}));
  EXPECT_TRUE(engine.out.contains("CentralDelegate: Wrote value for Characteristic 2A39"));

  // A radio write failure becomes -17, and the radio's text is passed through.
  radio().answerNext(kThermo, Request::write, Answer::failure({3, "Writing is not permitted."}));
  EXPECT_EQ(writeAnswered("2A39", "01", "hex"), (Outcome{-17, "Writing is not permitted."}));

  radio().answerNext(kThermo, Request::write, Answer::never());
  auto slow =
      issue(Request::write, [this] { return write(kThermoID, "180D", "2A39", "07", "hex", 2); });
  advance(2);
  EXPECT_EQ(slow.get(), kTimeout);
}

TEST_F(CentralReadWriteTest, SubscribeAndNotificationsInEachFormat) {
  // The notification script's parameter is device, service, characteristic and value, joined by
  // '\r'. The value is shown in the format given at subscribe time.
  EXPECT_EQ(subscribeAnswered("180D", "2A37", "OnValue", "hex"), kOk);
  EXPECT_TRUE(radio().isSubscribed(kThermo, kHeartRate, kMeasurement));
  radio().pushNotification(kThermo, kHeartRate, kMeasurement, {0x0A, 0xFF});
  EXPECT_THAT(scriptLines(),
              ElementsAre(std::string("OnValue: ") + kThermoID + "\r180D\r2A37\r0aff"));
  EXPECT_TRUE(engine.out.contains("CentralDelegate: Scheduling a script OnValue"));
  EXPECT_TRUE(engine.out.contains("CentralDelegate: (Un)subscribed for Characteristic 2A37"));

  // Subscribing again replaces the script, and its format.
  EXPECT_EQ(subscribeAnswered(kCustomService, kCustomValue, "Text", "utf-8"), kOk);
  radio().pushNotification(kThermo, kCustom, kCustomChar, {0xC3, 0xA9});
  EXPECT_EQ(subscribeAnswered("180D", "2A37", "Number", "uint8"), kOk);
  radio().pushNotification(kThermo, kHeartRate, kMeasurement, {0x2A});
  EXPECT_THAT(scriptLines(), ElementsAre("Text: " + std::string(kThermoID) + "\r" + kCustomService +
                                             "\r" + kCustomValue + "\r\xC3\xA9",
                                         std::string("Number: ") + kThermoID + "\r180D\r2A37\r42"));

  // A value the script's format cannot show queues nothing.
  radio().pushNotification(kThermo, kHeartRate, kMeasurement, {0x01, 0x02});
  EXPECT_THAT(scriptLines(), IsEmpty());
  EXPECT_TRUE(engine.out.contains("ScriptError: Data must be 1 byte long"));
}

TEST_F(CentralReadWriteTest, AReadAnswerAlsoStartsTheNotificationScript) {
  // The subscribe uses timeout 0, and a read's answer also starts the subscribed script.
  EXPECT_EQ(subscribe(kThermoID, "180D", "2A37", "OnValue", "hex", 0), kOk);
  EXPECT_EQ(readAnswered(kThermoID, "180D", "2A37", "hex"),
            std::make_pair(std::string("01ab"), kOk));
  EXPECT_THAT(scriptLines(),
              ElementsAre(std::string("OnValue: ") + kThermoID + "\r180D\r2A37\r01ab"));
}

TEST_F(CentralReadWriteTest, EmptyScriptNameUnsubscribesAndRemovesTheScript) {
  EXPECT_EQ(subscribeAnswered("180D", "2A37", "OnValue", "hex"), kOk);
  // An empty script name sends setNotify with the flag false and removes the script, so a later
  // read starts nothing.
  EXPECT_EQ(subscribeAnswered("180D", "2A37", "", "hex"), kOk);
  EXPECT_FALSE(radio().isSubscribed(kThermo, kHeartRate, kMeasurement));
  const auto requests = radio().requests(Request::setNotify);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].flag);
  EXPECT_FALSE(requests[1].flag);
  readAnswered(kThermoID, "180D", "2A37", "hex");
  EXPECT_THAT(scriptLines(), IsEmpty());
}

TEST_F(CentralReadWriteTest, SubscribeFailures) {
  // 2A19 can only indicate, so it fails the notify check.
  EXPECT_EQ(subscribe(kThermoID, "180D", "2A19", "OnValue", "hex"),
            (Outcome{-18, "Characteristic does not have notify property"}));  // indicate only
  EXPECT_EQ(subscribe(kThermoID, "180D", "2A99", "OnValue", "hex"),
            (Outcome{-13, "Unknown characteristic"}));
  EXPECT_EQ(subscribe(kTwinID, "180D", "2A37", "OnValue", "hex"),
            (Outcome{-30, "Device is not connected"}));
  EXPECT_THAT(radio().requests(Request::setNotify), IsEmpty());

  // When the device refuses, the call reports -18, but the script registered before the answer
  // stays and fires on the next read.
  radio().answerNext(kThermo, Request::setNotify, Answer::failure({6, "Not supported."}));
  EXPECT_EQ(subscribeAnswered("180D", "2A37", "OnValue", "hex"), (Outcome{-18, "Not supported."}));
  // The script was registered before the device answered, and stays.
  EXPECT_EQ(readAnswered(kThermoID, "180D", "2A37", "hex").second, kOk);
  EXPECT_EQ(scriptLines().size(), 1u);

  radio().answerNext(kThermo, Request::setNotify, Answer::never());
  auto slow = issue(Request::setNotify,
                    [this] { return subscribe(kThermoID, "180D", "2A37", "S", "hex", 1); });
  advance(1);
  EXPECT_EQ(slow.get(), kTimeout);
}

TEST_F(CentralReadWriteTest, SubscribeWithTimeoutZeroReturnsAtOnce) {
  // A subscribe with timeout 0 returns before the device is subscribed, and the device is
  // subscribed once the answer arrives.
  EXPECT_EQ(subscribe(kThermoID, "180D", "2A37", "OnValue", "hex", 0), kOk);
  EXPECT_FALSE(radio().isSubscribed(kThermo, kHeartRate, kMeasurement));
  advance(0.005);
  EXPECT_TRUE(radio().isSubscribed(kThermo, kHeartRate, kMeasurement));
  // A negative timeout waits for nothing either: its deadline has passed.
  EXPECT_EQ(subscribe(kThermoID, "180D", "2A37", "OnValue", "hex", -1), kTimeout);
}

}  // namespace
}  // namespace central_testing
