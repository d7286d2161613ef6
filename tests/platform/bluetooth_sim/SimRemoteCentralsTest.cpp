/*
 * Tests the simulated remote centrals against a peripheral manager built on a serial queue that a
 * manual clock drives. A recording delegate answers requests and logs each callback. Each test
 * drives the radio (power state, reads, writes, subscriptions, advertising, scripted actions) and
 * then inspects what the radio recorded. Callbacks arrive on the queue, so the tests call settle()
 * after driving the radio and before checking results. The delegate fails the test if any callback
 * runs off that queue, and TearDown closes the manager and settles again.
 */
#include "bluetooth_sim/SimRemoteCentrals.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "dispatch/Clock.h"
#include "dispatch/SerialQueue.h"

namespace {

using namespace bt;

const Identifier kCentral = *Identifier::parse("5F0C0E2A-0000-4000-8000-000000000001");
const Identifier kOther = *Identifier::parse("5F0C0E2A-0000-4000-8000-000000000002");
const UUID kService = UUID::fromShort(0x180D);
const UUID kMeasurement = UUID::fromShort(0x2A37);
// kControl is published write-only, so it cannot be subscribed to or notified.
const UUID kControl = UUID::fromShort(0x2A39);

// Answers every read with `readValue` and every write with success, and notes what it saw
// and on which thread.
class Recorder final : public PeripheralManagerDelegate {
 public:
  // Holds the queue by reference, so the queue must outlive the recorder; the fixture declares it
  // first for that reason.
  explicit Recorder(dispatch::SerialQueue& queue) : queue_(queue) {}

  void peripheralManagerDidUpdateState() override { note("state"); }
  void didStartAdvertising(const std::optional<Error>& error) override {
    note(error ? "advertising failed: " + error->localizedDescription : "advertising");
  }
  void didReceiveRead(const std::shared_ptr<AttRequest>& request) override {
    note("read " + request->characteristic()->uuid().text() + " from " +
         request->central().identifier.text());
    // The same three bytes come back whatever the read's offset; the offset is recorded separately
    // in the radio's answer.
    request->setValue(Bytes{1, 2, 3});
    manager->respond(request, AttResult::success);
  }
  // All requests of one batch arrive in a single call and each is answered on its own. A request
  // whose service is not published has no service on its characteristic, so it gets
  // attributeNotFound.
  void didReceiveWrite(const std::vector<std::shared_ptr<AttRequest>>& requests) override {
    note("write x" + std::to_string(requests.size()));
    for (const auto& r : requests) {
      const auto service = r->characteristic()->service();
      manager->respond(r, service ? AttResult::success : AttResult::attributeNotFound);
    }
  }
  void didSubscribe(const RemoteCentral& central,
                    const std::shared_ptr<MutableCharacteristic>& c) override {
    // Logs the central's maximum update length, so a test can check that the value given to
    // addCentral reaches the delegate.
    note("subscribe " + c->uuid().text() + " max " +
         std::to_string(central.maximumUpdateValueLength));
  }
  void didUnsubscribe(const RemoteCentral&,
                      const std::shared_ptr<MutableCharacteristic>& c) override {
    note("unsubscribe " + c->uuid().text());
  }

  std::vector<std::string> events() {
    // Returns a copy under the lock, because the test thread reads events while the queue thread
    // appends them.
    std::lock_guard lock(mutex_);
    return events_;
  }

  // Set by the fixture right after the manager is made and before any settle, so it is in place
  // before any request arrives.
  std::shared_ptr<PeripheralManager> manager;

 private:
  void note(std::string event) {
    // Fails the test, naming the event, when a callback runs off the queue; it still records the
    // event.
    EXPECT_TRUE(queue_.isCurrent()) << event;
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }

  dispatch::SerialQueue& queue_;
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// Members are built in this order and torn down in reverse, so the queue outlives the delegate
// that refers to it.
struct Fixture : ::testing::Test {
  dispatch::ManualClock clock;
  SimRemoteCentrals radio;
  dispatch::SerialQueue queue{"peripheral.test", clock};
  Recorder delegate{queue};

  void SetUp() override {
    delegate.manager = radio.makePeripheralManager(delegate, queue);
    // Delivers the initial state callback. That makes events()[0] always "state", which is why the
    // tests index later events from 1.
    radio.settle();
  }
  void TearDown() override {
    // Closes the manager before the radio and queue are destroyed, then settles so no callback is
    // left pending.
    delegate.manager->close();
    radio.settle();
  }

  std::shared_ptr<MutableCharacteristic> publishHeartRate() {
    auto measurement = std::make_shared<MutableCharacteristic>(
        kMeasurement, property::kRead | property::kNotify, permission::kReadable);
    auto control =
        std::make_shared<MutableCharacteristic>(kControl, property::kWrite, permission::kWriteable);
    // The second argument makes the service primary, as the first test checks.
    auto service = std::make_shared<MutableService>(kService, true);
    service->setCharacteristics({measurement, control});
    delegate.manager->addService(service);
    return measurement;
  }
};

TEST_F(Fixture, StateArrivesOnTheQueueAndPublishingNeedsPower) {
  EXPECT_EQ(delegate.manager->state(), ManagerState::poweredOn);
  radio.setState(ManagerState::poweredOff);
  radio.settle();
  EXPECT_EQ(delegate.manager->state(), ManagerState::poweredOff);
  // While powered off, addService publishes nothing.
  publishHeartRate();
  EXPECT_TRUE(radio.publishedServices().empty());
  radio.setState(ManagerState::poweredOn);
  radio.settle();
  publishHeartRate();
  const auto services = radio.publishedServices();
  ASSERT_EQ(services.size(), 1u);
  EXPECT_TRUE(services[0].primary);
  ASSERT_EQ(services[0].characteristics.size(), 2u);
  // Properties are kept as the combined bit mask of the flags the characteristic was made with,
  // here kRead and kNotify.
  EXPECT_EQ(services[0].characteristics[0].properties, 0x12u);
  EXPECT_EQ(services[0].characteristics[1].permissions, permission::kWriteable);
  // A power cycle loses what was published.
  radio.setState(ManagerState::resetting);
  radio.settle();
  EXPECT_TRUE(radio.publishedServices().empty());
  // Four state callbacks: the initial one, then off, on and resetting.
  EXPECT_EQ(delegate.events(), (std::vector<std::string>(4, "state")));
}

TEST_F(Fixture, RequestsReachTheDelegateAndAnswersAreRecorded) {
  publishHeartRate();
  // The second field is the central's maximum update length.
  radio.addCentral({kCentral, 23});
  radio.read(kCentral, kService, kMeasurement, 2);
  // One batch: a valid write to kControl, then a write with no value at offset 4 to a service that
  // is not published. The delegate sees a single call, "write x2".
  radio.write(kCentral, {{kService, kControl, Bytes{0x68}, 0},
                         {UUID::fromShort(0x1800), kControl, std::nullopt, 4}});
  radio.settle();
  const auto answers = radio.answers();
  // One read answer and two write answers, in the order the requests were made.
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].kind, AttAnswer::Kind::read);
  EXPECT_EQ(answers[0].offset, 2u);
  EXPECT_EQ(answers[0].value, (Bytes{1, 2, 3}));
  EXPECT_EQ(answers[1].value, (Bytes{0x68}));
  EXPECT_EQ(answers[1].result, AttResult::success);
  // A request for a service that is not published names no service.
  EXPECT_EQ(answers[2].service, std::nullopt);
  EXPECT_EQ(answers[2].result, AttResult::attributeNotFound);
  EXPECT_EQ(delegate.events()[1], "read 2A37 from " + kCentral.text());
  EXPECT_EQ(delegate.events()[2], "write x2");
}

TEST_F(Fixture, NotificationsGoToListedSubscribersOnly) {
  const auto measurement = publishHeartRate();
  radio.addCentral({kCentral, 20});
  radio.subscribe(kCentral, kService, kMeasurement);
  radio.subscribe(kOther, kService, kControl);  // does not notify: refused
  radio.settle();
  const RemoteCentral listed{kCentral, 20};
  const RemoteCentral other{kOther, 182};
  // The empty list reaches no central here, since the inbox below holds only the third value; true
  // means only that the update was taken.
  EXPECT_TRUE(delegate.manager->updateValue({7}, measurement, {}));
  // kOther never subscribed, so naming it delivers nothing.
  EXPECT_TRUE(delegate.manager->updateValue({8}, measurement, {other}));
  // Only the subscribed central in the list receives the value.
  EXPECT_TRUE(delegate.manager->updateValue({9}, measurement, {listed, other}));
  EXPECT_EQ(radio.inbox(kCentral), (std::vector<Notification>{{kService, kMeasurement, {9}}}));
  EXPECT_TRUE(radio.inbox(kOther).empty());
  // Disconnecting ends the subscription, which produces the "unsubscribe" event.
  radio.disconnect(kCentral);
  radio.settle();
  // The update is still accepted, but the inbox stays at the one earlier notification.
  EXPECT_TRUE(delegate.manager->updateValue({10}, measurement, {listed}));
  EXPECT_EQ(radio.inbox(kCentral).size(), 1u);
  const auto events = delegate.events();
  EXPECT_EQ(events[1], "subscribe 2A37 max 20");
  EXPECT_EQ(events[2], "unsubscribe 2A37");
  // An unpublished characteristic is not taken.
  auto stray = std::make_shared<MutableCharacteristic>(kMeasurement, property::kNotify, 0);
  EXPECT_FALSE(delegate.manager->updateValue({1}, stray, {listed}));
}

// Scripted actions wait for advertising to start, and afterMs counts from the successful start,
// not from when the actions were added.
TEST_F(Fixture, AdvertisingStartsWorldActionsAndCanFail) {
  publishHeartRate();
  CentralAction read;
  read.afterMs = 200;
  read.service = kService;
  read.characteristic = kMeasurement;
  radio.addActions(kCentral, {read});
  // Only the next start fails; its error reaches the delegate through didStartAdvertising.
  radio.failNextAdvertisingStart(Error{9, "busy"});
  delegate.manager->startAdvertising({{advertisement::kLocalName, std::string("Sensor")}});
  radio.settle();
  EXPECT_FALSE(radio.isAdvertising());
  // A second passes while not advertising; the action, due 200 ms in, must not run yet.
  clock.advanceSeconds(1);
  radio.settle();
  EXPECT_TRUE(radio.answers().empty()) << "actions wait for advertising";
  delegate.manager->startAdvertising({{advertisement::kLocalName, std::string("Sensor")}});
  radio.settle();
  ASSERT_TRUE(radio.advertisement());
  EXPECT_EQ(std::get<std::string>(radio.advertisement()->at(advertisement::kLocalName)), "Sensor");
  // 199 ms after the successful start: still one millisecond early.
  clock.advanceSeconds(0.199);
  radio.settle();
  EXPECT_TRUE(radio.answers().empty());
  // Exactly 200 ms: the read falls due and is answered.
  clock.advanceSeconds(0.001);
  radio.settle();
  EXPECT_EQ(radio.answers().size(), 1u);
  const auto events = delegate.events();
  EXPECT_EQ(events[1], "advertising failed: busy");
  EXPECT_EQ(events[2], "advertising");
  delegate.manager->stopAdvertising();
  // stopAdvertising takes effect at once, with no settle needed.
  EXPECT_FALSE(radio.isAdvertising());
}

}  // namespace
