/*
 * Exercises PeripheralDelegate, the role that serves a GATT profile, against a simulated radio.
 * setProfile publishes the services of a JSON profile, and set and get keep characteristic values
 * locally in a named format. Read, write and subscribe requests from simulated centrals are
 * answered and may queue the profile's scripts. Advertising is started with option text, stopped
 * by hand or by a timer, and resumed across power cycles. Radio work is asynchronous, so tests
 * call settle() to let queued events and answers land before checking them.
 */
#include "ble_engine/peripheral/PeripheralDelegate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ble_engine/scripts/ScriptScheduler.h"
#include "bluetooth_sim/SimRadio.h"
#include "dispatch/Clock.h"
#include "log/LineSink.h"

namespace {

using bt::AttResult;
using bt::Bytes;
using bt::Identifier;
using bt::UUID;

// Two fixed centrals; kCentralID is the text form that scripts and the role's queries use.
const Identifier kCentral = *Identifier::parse("5F0C0E2A-0000-4000-8000-000000000001");
const Identifier kOther = *Identifier::parse("5F0C0E2A-0000-4000-8000-000000000002");
const std::string kCentralID = kCentral.text();
const UUID k180D = UUID::fromShort(0x180D);
const UUID k2A37 = UUID::fromShort(0x2A37);
const UUID k2A38 = UUID::fromShort(0x2A38);
const UUID k2A39 = UUID::fromShort(0x2A39);

// 2A37 serves reads and notifications, has three scripts and names no format. 2A38 needs
// authorization level 1 and shows values in hex. 2A39 is write-only with an after-write script.
const char* kHeartRate = R"([{"UUID":"180D","characteristics":[
  {"UUID":"2A37","properties":"read|notify","afterRead":"Read","afterSubscribe":"Sub",
   "afterUnsubscribe":"Unsub"},
  {"UUID":"2A38","properties":"read|write","protection":1,"format":"hex","afterRead":"Secret"},
  {"UUID":"2A39","properties":"write","format":"hex","afterWrite":"Wrote"}]}])";

// A peripheral role on a simulated radio, with a manual clock and its own script queue.
struct Peripheral : ::testing::Test {
  // Members are built in declaration order: scripts, context, binder and role each take references
  // to members declared above them.
  dispatch::ManualClock clock;
  logging::CaptureSink out;
  logging::CaptureSink systemLog;
  ble::ScriptScheduler scripts{clock, systemLog};
  bt::SimRadio sim;
  bt::SimRemoteCentrals& radio = sim.remoteCentrals();
  ble::EngineContext context{clock, out, systemLog, scripts, sim};
  // The binder's default format is hex, yet scripts fired by the profile show values in UTF-8
  // unless a characteristic names a format.
  ble::ScriptBinder binder{scripts, out, "Solution", "hex"};
  ble::PeripheralDelegate role{context};

  void SetUp() override {
    // With no minimum interval, every queued script can be dequeued at once without moving the
    // clock, and settle lets the radio's initial state reach the role.
    scripts.setMinExecutionInterval(0);
    radio.settle();
  }

  void load(const std::string& profile) {
    const ble::Status status = role.setProfile(profile, binder);
    // A failed ASSERT in this helper returns only from load, so the calling test goes on.
    ASSERT_TRUE(status.isOk()) << status.message.value_or("");
  }

  // Every script queued so far, as "name@file:parameter".
  std::vector<std::string> takeScripts() {
    // Settling the radio and then draining the scheduler ensures that scripts queued by pending
    // requests are all waiting before they are taken.
    radio.settle();
    scripts.drain();
    std::vector<std::string> taken;
    while (auto next = scripts.dequeueScriptIfTime()) {
      taken.push_back(next->script_name + "@" + next->file_name + ":" + next->script_parameters);
    }
    return taken;
  }

  bt::AttAnswer lastAnswer() {
    radio.settle();
    const auto answers = radio.answers();
    EXPECT_FALSE(answers.empty());
    // A dummy answer avoids calling back() on an empty list after the expectation has already
    // failed.
    return answers.empty() ? bt::AttAnswer{kCentral, {}, {}, k2A37, 0, {}, {}} : answers.back();
  }
};

TEST_F(Peripheral, PublishesServicesInOrderWithTheirBits) {
  load(R"([{"UUID":"180D","characteristics":[
      {"UUID":"2A37","properties":"read|write|notify"},
      {"UUID":"2A38","properties":"writeWithoutResponse","encrypted":true},
      {"UUID":"2A39","properties":"notify","encrypted":false}]},
    {"UUID":"0000180F-0000-1000-8000-00805F9B34FB","characteristics":[]}])");
  const auto services = radio.publishedServices();
  ASSERT_EQ(services.size(), 2u);
  EXPECT_EQ(services[0].uuid, k180D);
  EXPECT_TRUE(services[0].primary);
  EXPECT_EQ(services[1].uuid, UUID::fromShort(0x180F));
  ASSERT_EQ(services[0].characteristics.size(), 3u);
  EXPECT_EQ(services[0].characteristics[0].uuid, k2A37);
  // read|write|notify gives 0x1A. A characteristic that is not encrypted, or says encrypted false,
  // gets permissions 0x03 whatever its properties, while encrypted true gives 0x0C.
  EXPECT_EQ(services[0].characteristics[0].properties, 0x1Au);
  EXPECT_EQ(services[0].characteristics[0].permissions, 0x03u);
  EXPECT_EQ(services[0].characteristics[1].properties, 0x0Cu);
  EXPECT_EQ(services[0].characteristics[1].permissions, 0x0Cu);
  EXPECT_EQ(services[0].characteristics[2].properties, 0x10u);
  EXPECT_EQ(services[0].characteristics[2].permissions, 0x03u);
  using Kind = bt::PeripheralRecord::Kind;
  // Publishing first removes every service, then adds one per service in document order.
  std::vector<Kind> kinds;
  for (const auto& r : radio.requests()) kinds.push_back(r.kind);
  EXPECT_EQ(kinds,
            (std::vector<Kind>{Kind::removeAllServices, Kind::addService, Kind::addService}));
}

TEST_F(Peripheral, EmptyTextClearsAndAFailedProfileChangesNothing) {
  load(kHeartRate);
  ASSERT_TRUE(role.set("180D", "2A37", "abc", "utf-8").isOk());
  // characteristics is required here. A refused profile leaves the published services and the
  // stored values as they were.
  const ble::Status bad = role.setProfile(R"([{"UUID":"180D"}])", binder);
  EXPECT_EQ(bad.code, -50);
  EXPECT_EQ(bad.message, "Missing key 'characteristics'");
  EXPECT_EQ(radio.publishedServices().size(), 1u);
  EXPECT_EQ(role.get("180D", "2A37", "utf-8").value(), "abc");

  // Empty text clears everything but leaves an empty profile, not none.
  load("");
  EXPECT_TRUE(radio.publishedServices().empty());
  ASSERT_TRUE(role.profile());
  EXPECT_TRUE(role.profile()->empty());
  const auto gone = role.get("180D", "2A37", "utf-8");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "Characteristic does not exist");
}

TEST_F(Peripheral, ProfileSetWithoutPowerIsPublishedWhenPowerReturns) {
  sim.setState(bt::ManagerState::poweredOff);
  radio.settle();
  load(kHeartRate);
  EXPECT_TRUE(radio.publishedServices().empty());
  // A profile set while off is kept and published on power-on. Values set meanwhile are still
  // served after a reset drops the services and they are published again.
  ASSERT_TRUE(role.set("180D", "2A37", "01", "hex").isOk()) << "local values work meanwhile";
  sim.setState(bt::ManagerState::poweredOn);
  radio.settle();
  ASSERT_EQ(radio.publishedServices().size(), 1u);
  EXPECT_TRUE(out.contains("PeripheralDelegate: Is powered on"));
  // A power cycle loses the published services; they come back with their values.
  sim.setState(bt::ManagerState::resetting);
  sim.setState(bt::ManagerState::poweredOn);
  radio.settle();
  ASSERT_EQ(radio.publishedServices().size(), 1u);
  radio.read(kCentral, k180D, k2A37);
  EXPECT_EQ(lastAnswer().value, (Bytes{0x01}));
}

struct RequestCase {
  const char* what;
  UUID service;
  UUID characteristic;
  std::size_t offset;
  AttResult result;
  Bytes served;
  const char* logLine;
};

TEST_F(Peripheral, ReadRequestPaths) {
  load(kHeartRate);
  // The number given with each central is the most bytes it is served at once: 4 here, 3 for
  // kOther below.
  radio.addCentral({kCentral, 4});
  ASSERT_TRUE(role.set("180D", "2A38", "0102", "hex").isOk());
  // Refused requests answer with an ATT error and queue no script. An unset value reads as
  // attributeNotFound, so its afterRead script is not queued either.
  const RequestCase cases[] = {
      {"service not published",
       UUID::fromShort(0x1800),
       k2A37,
       0,
       AttResult::attributeNotFound,
       {},
       "PeripheralDelegate: Service UUID missing from CBATTRequest"},
      {"characteristic not in the profile",
       k180D,
       UUID::fromShort(0x2A3A),
       0,
       AttResult::attributeNotFound,
       {},
       "PeriodheralDelegate: Characteristic UUID missing from CBATTRequest"},
      {"level below protection",
       k180D,
       k2A38,
       0,
       AttResult::requestNotSupported,
       {},
       "PeriodheralDelegate: Insufficient authorization level"},
      {"no value yet",
       k180D,
       k2A37,
       0,
       AttResult::attributeNotFound,
       {},
       "PeripheralDelegate: Got read request"},
  };
  for (const auto& c : cases) {
    out.clear();
    radio.read(kCentral, c.service, c.characteristic, c.offset);
    const auto answer = lastAnswer();
    EXPECT_EQ(answer.result, c.result) << c.what;
    EXPECT_EQ(answer.value, c.served) << c.what;
    EXPECT_TRUE(out.contains(c.logLine)) << c.what;
  }
  EXPECT_TRUE(takeScripts().empty());

  // Granted level 1, the protected read succeeds; its script gets the value in hex.
  ASSERT_TRUE(role.setAuthorizationLevel(kCentralID, 1).isOk());
  radio.read(kCentral, k180D, k2A38);
  EXPECT_EQ(lastAnswer().result, AttResult::success);
  EXPECT_EQ(lastAnswer().value, (Bytes{1, 2}));
  // A script parameter is the central's ID, a carriage return, then the value in the
  // characteristic's format, which is hex for 2A38.
  EXPECT_EQ(takeScripts(), (std::vector<std::string>{"Secret@Solution:" + kCentralID + "\r0102"}));

  // Exactly the central's maximum is served; one byte more is too long.
  ASSERT_TRUE(role.set("180D", "2A37", "abcd", "utf-8").isOk());
  radio.read(kCentral, k180D, k2A37);
  EXPECT_EQ(lastAnswer().value, (Bytes{'a', 'b', 'c', 'd'}));
  EXPECT_EQ(takeScripts(), (std::vector<std::string>{"Read@Solution:" + kCentralID + "\rabcd"}));
  radio.addCentral({kOther, 3});
  radio.read(kOther, k180D, k2A37);
  // The 4-byte value exceeds kOther's maximum of 3 and is refused whole.
  EXPECT_EQ(lastAnswer().result, AttResult::invalidAttributeValueLength);
  // Reads serve from their offset; past the end is an invalid offset.
  radio.read(kOther, k180D, k2A37, 1);
  EXPECT_EQ(lastAnswer().value, (Bytes{'b', 'c', 'd'}));
  radio.read(kOther, k180D, k2A37, 4);
  EXPECT_EQ(lastAnswer().result, AttResult::success);
  EXPECT_TRUE(lastAnswer().value.empty());
  radio.read(kOther, k180D, k2A37, 5);
  EXPECT_EQ(lastAnswer().result, AttResult::invalidOffset);
  EXPECT_EQ(takeScripts().size(), 2u);
}

TEST_F(Peripheral, WriteBatchStopsAtTheFirstFailure) {
  load(kHeartRate);
  // The first request succeeds and the second names an unknown characteristic. Handling stops
  // there, so the third request's 0xFF never overwrites 6869.
  radio.write(kCentral, {{k180D, k2A39, Bytes{0x68, 0x69}, 0},
                         {k180D, UUID::fromShort(0x2A3A), Bytes{1}, 0},
                         {k180D, k2A39, Bytes{0xFF}, 0}});
  radio.settle();
  auto answers = radio.answers();
  ASSERT_EQ(answers.size(), 2u) << "the third is not handled";
  EXPECT_EQ(answers[0].result, AttResult::success);
  EXPECT_EQ(answers[1].result, AttResult::attributeNotFound);
  EXPECT_EQ(role.get("180D", "2A39", "hex").value(), "6869");
  EXPECT_EQ(takeScripts(), (std::vector<std::string>{"Wrote@Solution:" + kCentralID + "\r6869"}));

  // A long write in pieces keeps every piece; an offset past the value is refused.
  radio.write(kCentral, {{k180D, k2A39, Bytes{1, 2, 3}, 0},
                         {k180D, k2A39, Bytes{4, 5}, 3},
                         {k180D, k2A39, Bytes{9}, 9},
                         {k180D, k2A39, Bytes{8}, 0}});
  radio.settle();
  // answers() keeps earlier answers, so the three new ones follow the first two. Offsets 0 and 3
  // build 0102030405, offset 9 lies past those five bytes, and the last request is not handled.
  answers = radio.answers();
  ASSERT_EQ(answers.size(), 5u);
  EXPECT_EQ(answers[4].result, AttResult::invalidOffset);
  EXPECT_EQ(role.get("180D", "2A39", "hex").value(), "0102030405");
  EXPECT_EQ(takeScripts(),
            (std::vector<std::string>{"Wrote@Solution:" + kCentralID + "\r010203",
                                      "Wrote@Solution:" + kCentralID + "\r0102030405"}));
  // A request without a value, or below the protection level.
  radio.write(kCentral, {{k180D, k2A39, std::nullopt, 0}});
  EXPECT_EQ(lastAnswer().result, AttResult::attributeNotFound);
  radio.write(kOther, {{k180D, k2A38, Bytes{1}, 0}});
  EXPECT_EQ(lastAnswer().result, AttResult::requestNotSupported);
  // 2A38 was never set in this test, so its local get fails with -14 for an unset value.
  EXPECT_EQ(role.get("180D", "2A38", "hex").error().code, -14);
  // subscribeCount counts the centrals the role has heard from, whether subscribed or not.
  EXPECT_EQ(role.subscribeCount(), 2u) << "both centrals are known now";
}

TEST_F(Peripheral, SubscriptionsScriptsAndQueries) {
  load(kHeartRate);
  // A central becomes known through its first request. getSubscribedFor gives none for an unknown
  // central and an empty set for a known one with no subscriptions.
  EXPECT_FALSE(role.isKnown(kCentralID));
  radio.subscribe(kCentral, k180D, k2A37);
  radio.settle();
  EXPECT_TRUE(role.isKnown(kCentralID));
  EXPECT_TRUE(role.isSubscribed(kCentralID));
  EXPECT_EQ(role.getSubscribed(), (std::vector<std::string>{kCentralID}));
  EXPECT_EQ(role.getSubscribedFor(kCentralID), (std::set<std::string>{"2A37"}));
  EXPECT_EQ(role.getSubscribedFor(kOther.text()), std::nullopt);
  ASSERT_TRUE(role.set("180D", "2A37", "x", "utf-8").isOk());
  // The unsubscribe script sees the value set just before, so Sub carries an empty value and Unsub
  // carries x.
  radio.unsubscribe(kCentral, k180D, k2A37);
  radio.settle();
  EXPECT_TRUE(role.isKnown(kCentralID));
  EXPECT_FALSE(role.isSubscribed(kCentralID));
  EXPECT_EQ(role.getSubscribedFor(kCentralID), (std::set<std::string>{}));
  EXPECT_EQ(role.subscribeCount(), 1u);
  // The script's format is UTF-8 unless the profile says otherwise, whatever the default.
  EXPECT_EQ(takeScripts(), (std::vector<std::string>{"Sub@Solution:" + kCentralID + "\r",
                                                     "Unsub@Solution:" + kCentralID + "\rx"}));
  EXPECT_TRUE(out.contains("PeripheralDelegate: Got subscribe request"));
  EXPECT_TRUE(out.contains("PeripheralDelegate: Got unsubscribe request"));
}

TEST_F(Peripheral, ScriptThatCannotShowTheValueIsNotQueued) {
  // With format uint8, the empty value at subscribe time cannot be shown, so the script is dropped
  // and the conversion error is logged instead.
  load(R"([{"UUID":"180D","characteristics":[
      {"UUID":"2A37","properties":"notify","format":"uint8","afterSubscribe":"Sub","afterWrite":""}]}])");
  radio.subscribe(kCentral, k180D, k2A37);
  EXPECT_TRUE(takeScripts().empty());
  EXPECT_TRUE(out.contains("ScriptError: Data must be 1 byte long"));
}

TEST_F(Peripheral, NotificationsReachOnlyAuthorizedSubscribers) {
  load(R"([{"UUID":"180D","characteristics":[
      {"UUID":"2A37","properties":"notify","protection":1},
      {"UUID":"2A38","properties":"notify"}]}])");
  // With nobody known, the value is stored whatever its length.
  ASSERT_TRUE(role.set("180D", "2A38", std::string(600, 'a'), "utf-8").isOk());
  // The maximums are 3 and 5. Both centrals subscribe to 2A38, which has no protection, so 3 bytes
  // is its limit.
  radio.addCentral({kCentral, 3});
  radio.addCentral({kOther, 5});
  for (const auto& id : {kCentral, kOther}) {
    radio.subscribe(id, k180D, k2A37);
    radio.subscribe(id, k180D, k2A38);
  }
  radio.settle();
  // Only kOther reaches level 1, so only it receives 2A37, which has protection 1.
  ASSERT_TRUE(role.setAuthorizationLevel(kOther.text(), 1).isOk());

  ASSERT_TRUE(role.set("180D", "2A37", "0102", "hex").isOk());
  EXPECT_TRUE(radio.inbox(kCentral).empty()) << "below the protection level";
  EXPECT_EQ(radio.inbox(kOther), (std::vector<bt::Notification>{{k180D, k2A37, {1, 2}}}));

  // A value exactly as long as the smallest recipient's maximum is sent; longer is refused
  // but kept.
  ASSERT_TRUE(role.set("180D", "2A38", "abc", "utf-8").isOk());
  EXPECT_EQ(radio.inbox(kCentral).size(), 1u);
  // The too-long value is stored but sent to nobody: both inboxes keep their earlier counts.
  const ble::Status tooLong = role.set("180D", "2A38", "abcd", "utf-8");
  EXPECT_EQ(tooLong.code, -20);
  EXPECT_EQ(tooLong.message, "Data is too long");
  EXPECT_EQ(role.get("180D", "2A38", "utf-8").value(), "abcd");
  EXPECT_EQ(radio.inbox(kCentral).size(), 1u);
  EXPECT_EQ(radio.inbox(kOther).size(), 2u);
}

TEST_F(Peripheral, LocalValueFailures) {
  // Local set and get match the document's UUID text exactly, so 2A37 is unknown when the profile
  // says 2a37.
  load(R"([{"UUID":"180D","characteristics":[{"UUID":"2a37","properties":"read"}]}])");
  EXPECT_EQ(role.set("180D", "2A37", "1", "utf-8").message, "Characteristic does not exist");
  const auto unset = role.get("180D", "2a37", "hex");
  ASSERT_FALSE(unset);
  EXPECT_EQ(unset.error().code, -14);
  EXPECT_EQ(unset.error().message, "Cannot get value of unset characteristic");
  ASSERT_TRUE(role.set("180D", "2a37", "7", "uint8").isOk());
  // A failed uint8 conversion gives -17 and keeps the old value. Bytes that are not valid UTF-8
  // give -16 when read back as text.
  const ble::Status notAByte = role.set("180D", "2a37", "300", "uint8");
  EXPECT_EQ(notAByte.code, -17);
  EXPECT_EQ(role.get("180D", "2a37", "uint8").value(), "7") << "value unchanged";
  ASSERT_TRUE(role.set("180D", "2a37", "ff", "hex").isOk());
  EXPECT_EQ(role.get("180D", "2a37", "utf-8").error().code, -16);
  // The document's lower-case UUID works locally, but not for a remote request.
  radio.read(kCentral, k180D, k2A37);
  EXPECT_EQ(lastAnswer().result, AttResult::attributeNotFound);
  // Authorization can be set only for a known central; an unknown one reads as level 0.
  const ble::Status unknown = role.setAuthorizationLevel(kOther.text(), 2);
  EXPECT_EQ(unknown.code, -11);
  EXPECT_EQ(unknown.message, kOther.text() + " is not a UUID of a known central device");
  EXPECT_EQ(role.getAuthorizationLevel(kOther.text()), 0);
}

TEST_F(Peripheral, AdvertisingChecksAndAdvertisementData) {
  // Without any profile the message is about services; with an empty profile the code is -14.
  EXPECT_EQ(role.startAdvertising("").message, "No services to advertise");
  load("[]");
  EXPECT_EQ(role.startAdvertising("").code, -14);
  load(kHeartRate);
  sim.setState(bt::ManagerState::poweredOff);
  radio.settle();
  const ble::Status off = role.startAdvertising("");
  EXPECT_EQ(off.code, -10);
  EXPECT_EQ(off.message, "Bluetooth is powered off or not ready");
  EXPECT_FALSE(role.isAdvertising());
  sim.setState(bt::ManagerState::poweredOn);
  radio.settle();

  ASSERT_TRUE(role.startAdvertising("").isOk());
  EXPECT_TRUE(role.isAdvertising());
  // Only the local name is advertised, with a default when no displayname is given.
  EXPECT_EQ(std::get<std::string>(radio.advertisement()->at(bt::advertisement::kLocalName)),
            "HBLE Plug-in");
  EXPECT_EQ(radio.advertisement()->size(), 1u);
  EXPECT_TRUE(out.contains("Started advertising"));
  // A second start while advertising is refused with -42.
  EXPECT_EQ(role.startAdvertising("displayname=X").code, -42);
  // Even an invalid document is refused first for advertising.
  const ble::Status locked = role.setProfile("not json", binder);
  EXPECT_EQ(locked.code, -42);
  EXPECT_EQ(locked.message, "Cannot change profile while advertising");
  ASSERT_TRUE(role.stopAdvertising().isOk());
  EXPECT_TRUE(out.contains("PeripheralDelegate: Stopping advertising"));
  EXPECT_FALSE(radio.isAdvertising());
  // Stopping when not advertising gives -32, and an empty displayname advertises an empty local
  // name.
  EXPECT_EQ(role.stopAdvertising().code, -32);
  ASSERT_TRUE(role.startAdvertising("displayname=").isOk());
  EXPECT_EQ(std::get<std::string>(radio.advertisement()->at(bt::advertisement::kLocalName)), "");
}

// The platform ends advertising when it loses power; the role, which still reports
// advertising, takes it up again with the same data once power returns.
TEST_F(Peripheral, AdvertisingGoesOnAfterAPowerCycle) {
  load(kHeartRate);
  ASSERT_TRUE(role.startAdvertising("displayname=Sensor").isOk());
  sim.setState(bt::ManagerState::poweredOff);
  radio.settle();
  EXPECT_FALSE(radio.isAdvertising());
  EXPECT_TRUE(role.isAdvertising());
  sim.setState(bt::ManagerState::poweredOn);
  radio.settle();
  EXPECT_TRUE(radio.isAdvertising());
  ASSERT_TRUE(radio.advertisement());
  EXPECT_EQ(std::get<std::string>(radio.advertisement()->at(bt::advertisement::kLocalName)),
            "Sensor");
  ASSERT_EQ(radio.publishedServices().size(), 1u);

  // Stopped while off: nothing resumes.
  sim.setState(bt::ManagerState::poweredOff);
  radio.settle();
  ASSERT_TRUE(role.stopAdvertising().isOk());
  sim.setState(bt::ManagerState::poweredOn);
  radio.settle();
  EXPECT_FALSE(radio.isAdvertising());
  EXPECT_FALSE(role.isAdvertising());
}

TEST_F(Peripheral, FailedPlatformStartClearsAdvertising) {
  load(kHeartRate);
  radio.failNextAdvertisingStart(bt::Error{9, "Advertising failed"});
  // The platform's failure arrives asynchronously: the start itself returns OK, and only after
  // settle does the role stop reporting advertising.
  ASSERT_TRUE(role.startAdvertising("").isOk());
  radio.settle();
  EXPECT_FALSE(role.isAdvertising());
  EXPECT_TRUE(role.startAdvertising("").isOk()) << "a new start is possible";
}

TEST_F(Peripheral, AutomaticStopEndsOnlyItsOwnAdvertising) {
  load(kHeartRate);
  ASSERT_TRUE(role.startAdvertising("displayName=Sensor\rStopAfter=10").isOk());
  // The delay is logged with one decimal place.
  EXPECT_TRUE(out.contains("PeripheralDelegate: Scheduling stop advertising in 10.0s"));
  EXPECT_EQ(std::get<std::string>(radio.advertisement()->at(bt::advertisement::kLocalName)),
            "Sensor");
  // Timeline: the first start schedules a stop for t=10. It is stopped by hand at t=2 and
  // restarted without a limit at t=5. At t=11 the first stop falls due but must not end the second
  // run.
  clock.advanceSeconds(2);
  ASSERT_TRUE(role.stopAdvertising().isOk());
  clock.advanceSeconds(3);
  ASSERT_TRUE(role.startAdvertising("").isOk());
  clock.advanceSeconds(6);  // the first start's stop falls due
  EXPECT_TRUE(role.isAdvertising());
  ASSERT_TRUE(role.stopAdvertising().isOk());

  out.clear();
  ASSERT_TRUE(role.startAdvertising("stopafter=0.5").isOk());
  EXPECT_TRUE(out.contains("PeripheralDelegate: Scheduling stop advertising in 0.5s"));
  // At 0.4 s the 0.5 s stop is not yet due; the next 0.1 s reaches it and ends advertising on both
  // the role and the radio.
  clock.advanceSeconds(0.4);
  EXPECT_TRUE(role.isAdvertising());
  clock.advanceSeconds(0.1);
  EXPECT_FALSE(role.isAdvertising());
  EXPECT_FALSE(radio.isAdvertising());
  EXPECT_TRUE(out.contains("PeripheralDelegate: Stopping advertising"));
}

// A radio that has no managers to give.
class NoRadio final : public bt::Radio {
 public:
  // Returning no managers leaves the role without a peripheral manager.
  std::shared_ptr<bt::CentralManager> makeCentralManager(bt::CentralManagerDelegate&,
                                                         dispatch::SerialQueue&) override {
    return nullptr;
  }
  std::shared_ptr<bt::PeripheralManager> makePeripheralManager(bt::PeripheralManagerDelegate&,
                                                               dispatch::SerialQueue&) override {
    return nullptr;
  }
};

TEST(PeripheralWithoutManager, RefusesToAdvertise) {
  dispatch::ManualClock clock;
  logging::CaptureSink out, systemLog;
  ble::ScriptScheduler scripts{clock, systemLog};
  NoRadio radio;
  ble::EngineContext context{clock, out, systemLog, scripts, radio};
  ble::PeripheralDelegate role{context};
  ble::ScriptBinder binder{scripts, out, "F", "UTF-8"};
  // A profile can still be set, but starting advertising fails with -10, and the first line the
  // role wrote says it was starting Bluetooth.
  ASSERT_TRUE(role.setProfile(kHeartRate, binder).isOk());
  const ble::Status status = role.startAdvertising("");
  EXPECT_EQ(status.code, -10);
  EXPECT_EQ(status.message, "Peripheral is not yet initialized");
  EXPECT_EQ(out.lines().front(), "PeripheralDelegate: Starting Bluetooth");
}

}  // namespace
