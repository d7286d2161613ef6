/*
 * Drives the simulated radio through the central-manager and peripheral interfaces. The fixture
 * makes a manager that reports on a serial queue timed by a manual clock, and a Recorder turns
 * each delegate callback into a short line of text. settle syncs an empty block so that all work
 * already queued runs; advance moves the clock first. Timed work, such as advertising intervals,
 * the 5 ms device latency and scripted delays, therefore fires only on advance. Tests set the
 * radio's state directly (power, range, RSSI, scripted answers, notifications, link loss) and read
 * back its request log and stored values.
 */
#include "bluetooth_sim/SimRadio.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "dispatch/Semaphore.h"
#include "dispatch/SerialQueue.h"

namespace {

using bt::Answer;
using bt::Bytes;
using bt::ManagerState;
using bt::Request;
using bt::UUID;
using testing::ElementsAre;
using testing::IsEmpty;

// The two identifiers differ only in their last two digits, and Recorder prints only those (text
// from index 34 of 36), so lines show "01" or "02".
const bt::Identifier kThermo = *bt::Identifier::parse("0A1B2C3D-0000-4000-8000-000000000001");
const bt::Identifier kOther = *bt::Identifier::parse("0A1B2C3D-0000-4000-8000-000000000002");
const UUID kHeartRate = UUID::fromShort(0x180D);
const UUID kMeasurement = UUID::fromShort(0x2A37);
const UUID kControl = UUID::fromShort(0x2A39);

// Two lower-case digits per byte, high nibble first: {0x01, 0xAB} gives "01ab".
std::string hex(const Bytes& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (auto b : bytes) text += {digits[b >> 4], digits[b & 15]};
  return text;
}

std::string errorText(const std::optional<bt::Error>& error) {
  // Empty when there is no error, otherwise " error N" with a leading space, which gives lines
  // such as "fail 01 error 14".
  return error ? " error " + std::to_string(error->code) : "";
}

// Writes every callback down as one line, and notes any that did not arrive on the queue.
class Recorder final : public bt::CentralManagerDelegate, public bt::PeripheralDelegate {
 public:
  explicit Recorder(dispatch::SerialQueue& queue) : queue_(queue) {}

  // manager must be set before the first state callback runs, since that callback reads its state.
  // Each discover or connect callback replaces lastPeripheral, and tests use it to reach the
  // device.
  std::shared_ptr<bt::CentralManager> manager;
  std::shared_ptr<bt::Peripheral> lastPeripheral;

  // Returns a copy made under the lock, so a test can read it while callbacks go on arriving.
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  bool allOnQueue() {
    std::lock_guard lock(mutex_);
    return allOnQueue_;
  }

  void centralManagerDidUpdateState() override {
    // The state prints as its number: in these tests 4 is poweredOff, 5 poweredOn and 3
    // unauthorized.
    add("state " + std::to_string(static_cast<int>(manager->state())));
  }
  void didDiscover(const std::shared_ptr<bt::Peripheral>& peripheral, const bt::AdvertisementData&,
                   double rssi) override {
    lastPeripheral = peripheral;
    add("discover " + peripheral->identifier().text().substr(34) + " " +
        std::to_string(static_cast<int>(rssi)));
  }
  void didConnect(const std::shared_ptr<bt::Peripheral>& peripheral) override {
    lastPeripheral = peripheral;
    // Becomes the delegate of each connected peripheral, so that discovery, value and notification
    // callbacks also reach this recorder.
    peripheral->setDelegate(this);
    add("connect " + peripheral->identifier().text().substr(34));
  }
  void didFailToConnect(const std::shared_ptr<bt::Peripheral>& peripheral,
                        const std::optional<bt::Error>& error) override {
    add("fail " + peripheral->identifier().text().substr(34) + errorText(error));
  }
  void didDisconnect(const std::shared_ptr<bt::Peripheral>& peripheral,
                     const std::optional<bt::Error>& error) override {
    add("disconnect " + peripheral->identifier().text().substr(34) + errorText(error));
  }
  void didDiscoverServices(bt::Peripheral& peripheral,
                           const std::optional<bt::Error>& error) override {
    // 99 stands for a list that is absent, so it can be told apart from an empty list.
    add("services " + std::to_string(peripheral.services() ? peripheral.services()->size() : 99) +
        errorText(error));
  }
  void didDiscoverCharacteristics(bt::Peripheral&, bt::Service& service,
                                  const std::optional<bt::Error>& error) override {
    add("characteristics " + service.uuid().text() + " " +
        std::to_string(service.characteristics() ? service.characteristics()->size() : 99) +
        errorText(error));
  }
  void didUpdateValue(bt::Peripheral&, bt::Characteristic& characteristic,
                      const std::optional<bt::Error>& error) override {
    add("value " + characteristic.uuid().text() + " " +
        hex(characteristic.value().value_or(Bytes{})) + errorText(error));
  }
  void didWriteValue(bt::Peripheral&, bt::Characteristic& characteristic,
                     const std::optional<bt::Error>& error) override {
    add("wrote " + characteristic.uuid().text() + errorText(error));
  }
  void didUpdateNotificationState(bt::Peripheral&, bt::Characteristic& characteristic,
                                  const std::optional<bt::Error>& error) override {
    add("notifying " + characteristic.uuid().text() + " " +
        (characteristic.isNotifying() ? "on" : "off") + errorText(error));
  }

 private:
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    // Once any callback runs off the queue this stays false, even if every later callback runs on
    // the queue.
    allOnQueue_ = allOnQueue_ && queue_.isCurrent();
    events_.push_back(std::move(event));
  }

  dispatch::SerialQueue& queue_;
  std::mutex mutex_;
  std::vector<std::string> events_;
  bool allOnQueue_ = true;
};

// Advertises its name and the heart rate service every 0.1 s at -55 and answers each request after
// 5 ms. Its one service holds a readable, notifiable measurement whose value is 01AB and a
// write-only control with no value.
bt::VirtualPeripheral thermo() {
  bt::VirtualPeripheral device{kThermo};
  device.name = "Thermo";
  device.rssi = -55;
  device.advertisement = {{bt::advertisement::kLocalName, std::string("Thermo")},
                          {bt::advertisement::kServiceUUIDs, std::vector<UUID>{kHeartRate}}};
  device.advertiseInterval = 0.1;
  device.latency = 0.005;
  device.services = {
      {kHeartRate,
       {{kMeasurement, bt::property::kRead | bt::property::kNotify, {0x01, 0xAB}, std::nullopt},
        {kControl, bt::property::kWrite, {}, std::nullopt}}}};
  return device;
}

// Has no name, advertisement or services, so only scans without a service filter report it.
bt::VirtualPeripheral other() {
  bt::VirtualPeripheral device{kOther};
  device.rssi = -70;
  device.advertiseInterval = 0.25;
  return device;
}

class SimRadioTest : public testing::Test {
 protected:
  SimRadioTest() {
    // Made on the queue, so the first report finds the manager in place.
    queue.sync([this] { recorder.manager = radio.makeCentralManager(recorder, queue); });
    // settle lets the first state report arrive, and clear then gives each test an empty list.
    settle();
    recorder.clear();
  }

  ~SimRadioTest() override {
    // close comes first so no new callbacks start. The empty sync then runs anything already
    // queued before members are destroyed, recorder first and then queue, in reverse declaration
    // order.
    recorder.manager->close();
    queue.sync([] {});
  }

  void settle() {
    queue.sync([] {});
  }
  void advance(double seconds) {
    clock.advanceSeconds(seconds);
    settle();
  }

  // Connects to Thermo and discovers its GATT table; answers the measurement characteristic.
  // The device must have been added.
  std::shared_ptr<bt::Characteristic> connectAndDiscover() {
    // Without duplicates, the scan reports Thermo once, at its start, and that report sets
    // lastPeripheral. Each advance(0.005) covers the 5 ms latency, so every request is answered
    // before the next one is made.
    recorder.manager->scanForPeripherals(std::nullopt, false);
    settle();
    const auto peripheral = recorder.lastPeripheral;
    recorder.manager->connect(peripheral);
    advance(0.005);
    peripheral->discoverServices();
    advance(0.005);
    const auto service = peripheral->services()->front();
    peripheral->discoverCharacteristics(service);
    advance(0.005);
    recorder.clear();
    return service->characteristics()->front();
  }

  // Declaration order is construction order: the clock exists before the queue that reads it, and
  // the queue before the recorder that holds it.
  dispatch::ManualClock clock;
  bt::SimRadio radio;
  dispatch::SerialQueue queue{"test.queue", clock};
  Recorder recorder{queue};
};

// The semaphore blocks the queue, so makeCentralManager returns with the state still unknown and
// no callback run. The first report is posted to the queue and not delivered during the call, so
// the caller can store manager before any callback uses it.
TEST(SimRadioPosting, InitialStateArrivesOnTheQueueAfterCreation) {
  dispatch::ManualClock clock;
  bt::SimRadio radio(ManagerState::poweredOff);
  dispatch::SerialQueue queue("test.queue", clock);
  Recorder recorder(queue);
  dispatch::Semaphore release(clock);
  queue.async([&] { release.waitUntil(dispatch::kForever); });  // hold the queue

  recorder.manager = radio.makeCentralManager(recorder, queue);
  EXPECT_EQ(recorder.manager->state(), ManagerState::unknown);
  EXPECT_THAT(recorder.events(), IsEmpty());

  release.signal();
  queue.sync([] {});
  EXPECT_THAT(recorder.events(), ElementsAre("state 4"));
  EXPECT_EQ(recorder.manager->state(), ManagerState::poweredOff);
  EXPECT_TRUE(recorder.allOnQueue());
  recorder.manager->close();
  queue.sync([] {});
}

// A scan asked for while powered off does nothing. After power returns, the scan reports Thermo at
// once. Becoming unauthorized, state 3, ends the scan, so the following second brings no more
// discoveries.
TEST_F(SimRadioTest, PowerChangesAreReportedAndScansNeedPower) {
  radio.addPeripheral(thermo());
  radio.setState(ManagerState::poweredOff);
  settle();
  recorder.manager->scanForPeripherals(std::nullopt, true);
  advance(1);
  EXPECT_FALSE(recorder.manager->isScanning());
  EXPECT_THAT(recorder.events(), ElementsAre("state 4"));

  radio.setState(ManagerState::poweredOn);
  settle();
  recorder.manager->scanForPeripherals(std::nullopt, true);
  settle();
  EXPECT_TRUE(recorder.manager->isScanning());
  // Losing power ends the scan: nothing more is discovered.
  radio.setState(ManagerState::unauthorized);
  advance(1);
  EXPECT_FALSE(recorder.manager->isScanning());
  EXPECT_THAT(recorder.events(), ElementsAre("state 4", "state 5", "discover 01 -55", "state 3"));
  EXPECT_TRUE(recorder.allOnQueue());
}

TEST_F(SimRadioTest, DuplicatesAreCoalescedUnlessAllowed) {
  radio.addPeripheral(thermo());
  radio.addPeripheral(other());
  recorder.manager->scanForPeripherals(std::nullopt, false);
  advance(1);
  EXPECT_THAT(recorder.events(), ElementsAre("discover 01 -55", "discover 02 -70"));

  recorder.clear();
  recorder.manager->stopScan();
  recorder.manager->scanForPeripherals(std::nullopt, true);
  // Ten steps of 0.05 s make 0.5 s. Thermo reports at 0, 0.1, 0.2, 0.3, 0.4 and 0.5 s, which is 6
  // times; Other at 0, 0.25 and 0.5 s, which is 3 times.
  for (int step = 0; step < 10; ++step) advance(0.05);
  auto events = recorder.events();
  // At 0.1 s and 0.25 s intervals over half a second, counting the reports at the start.
  EXPECT_EQ(std::count(events.begin(), events.end(), "discover 01 -55"), 6);
  EXPECT_EQ(std::count(events.begin(), events.end(), "discover 02 -70"), 3);

  // Advertisements missed while the clock jumped are not made up.
  recorder.clear();
  // A jump of 1e9 seconds gives one report per device, not one for every interval skipped.
  advance(1e9);
  events = recorder.events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "discover 01 -55"), 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "discover 02 -70"), 1);

  recorder.clear();
  recorder.manager->stopScan();
  advance(1);
  EXPECT_THAT(recorder.events(), IsEmpty());
}

// A filter in long form still matches Thermo's short-form service, because UUIDs compare by value.
// Other advertises no services, so no filter ever matches it.
TEST_F(SimRadioTest, ServiceFilterComparesUUIDValues) {
  radio.addPeripheral(thermo());
  radio.addPeripheral(other());
  const auto longForm = *UUID::parse("0000180d-0000-1000-8000-00805f9b34fb");
  recorder.manager->scanForPeripherals(std::vector<UUID>{longForm}, false);
  advance(1);
  EXPECT_THAT(recorder.events(), ElementsAre("discover 01 -55"));

  recorder.clear();
  recorder.manager->scanForPeripherals(std::vector<UUID>{UUID::fromShort(0x180F)}, false);
  advance(1);
  EXPECT_THAT(recorder.events(), IsEmpty());
}

TEST_F(SimRadioTest, DevicesOutOfRangeStaySilentUntilBack) {
  radio.addPeripheral(thermo());
  radio.setInRange(kThermo, false);
  recorder.manager->scanForPeripherals(std::nullopt, true);
  advance(1);
  EXPECT_THAT(recorder.events(), IsEmpty());
  radio.setRSSI(kThermo, -90);
  // Coming back in range advertises at once with the new RSSI, which is why settle is enough here
  // without moving the clock.
  radio.setInRange(kThermo, true);
  settle();
  EXPECT_THAT(recorder.events(), ElementsAre("discover 01 -90"));
}

// While Thermo advertises as not connectable, the connect request waits through 10 s with no
// callback. Once it advertises as connectable again and returns to range, the waiting request
// completes after the 5 ms latency.
TEST_F(SimRadioTest, ConnectWaitsForAConnectableDeviceInRange) {
  auto device = thermo();
  device.advertisement[bt::advertisement::kIsConnectable] = 0.0;
  radio.addPeripheral(device);
  recorder.manager->scanForPeripherals(std::nullopt, false);
  settle();
  recorder.manager->connect(recorder.lastPeripheral);
  advance(10);
  EXPECT_THAT(recorder.events(), ElementsAre("discover 01 -55"));
  EXPECT_FALSE(radio.isConnected(kThermo));

  device.advertisement[bt::advertisement::kIsConnectable] = 1.0;
  radio.setAdvertisement(kThermo, device.advertisement);
  radio.setInRange(kThermo, false);
  radio.setInRange(kThermo, true);  // back in range: the waiting connect goes through
  advance(0.005);
  EXPECT_THAT(recorder.events(), ElementsAre("discover 01 -55", "connect 01"));
  EXPECT_TRUE(radio.isConnected(kThermo));
}

TEST_F(SimRadioTest, ScriptedAnswersComeLateFailOrNever) {
  radio.addPeripheral(thermo());
  // Scripted connect answers are used in order, one per request: a failure with code 14 after 2 s,
  // then no answer at all, then success after 3 s.
  radio.answerNext(kThermo, Request::connect, Answer::failure({14, "Peer removed pairing"}, 2));
  radio.answerNext(kThermo, Request::connect, Answer::never());
  radio.answerNext(kThermo, Request::connect, Answer::after(3));
  recorder.manager->scanForPeripherals(std::nullopt, false);
  settle();
  const auto peripheral = recorder.lastPeripheral;
  recorder.clear();

  recorder.manager->connect(peripheral);
  // At 1.999 s nothing has arrived; the failure lands exactly at 2 s.
  advance(1.999);
  EXPECT_THAT(recorder.events(), IsEmpty());
  advance(0.001);
  EXPECT_THAT(recorder.events(), ElementsAre("fail 01 error 14"));

  recorder.manager->connect(peripheral);  // never answered
  advance(100);
  // Cancelling gives up the unanswered request, so the next connect takes the third scripted
  // answer.
  recorder.manager->cancelPeripheralConnection(peripheral);
  recorder.manager->connect(peripheral);  // answered after 3 s
  advance(2.9);
  EXPECT_THAT(recorder.events(), ElementsAre("fail 01 error 14"));
  advance(0.1);
  EXPECT_THAT(recorder.events(), ElementsAre("fail 01 error 14", "connect 01"));
}

// Both lists stay absent until a discovery answer fills them. discoverServices before connecting
// is dropped with no callback. The back-links lead to the same shared objects the peripheral gave
// out.
TEST_F(SimRadioTest, DiscoveryFillsAbsentListsOnlyWhenAnswered) {
  radio.addPeripheral(thermo());
  recorder.manager->scanForPeripherals(std::nullopt, false);
  settle();
  const auto peripheral = recorder.lastPeripheral;
  EXPECT_FALSE(peripheral->services().has_value());
  peripheral->discoverServices();  // not connected: dropped
  recorder.manager->connect(peripheral);
  advance(0.005);
  peripheral->discoverServices();
  advance(0.005);
  ASSERT_TRUE(peripheral->services().has_value());
  const auto service = peripheral->services()->front();
  EXPECT_FALSE(service->characteristics().has_value());
  peripheral->discoverCharacteristics(service);
  advance(0.005);
  EXPECT_THAT(recorder.events(),
              ElementsAre("discover 01 -55", "connect 01", "services 1", "characteristics 180D 2"));
  EXPECT_EQ(service->characteristics()->at(1)->service(), service);
  EXPECT_EQ(service->peripheral(), peripheral);
}

// The control has no read property, so reading it gives error 2 and no value. A read that fails
// with code 10 still reports the stored 01ab. The write of 05 is kept by the radio. Write limits
// are 512 bytes with response and 182 without.
TEST_F(SimRadioTest, WritesAreStoredAndReadBack) {
  radio.addPeripheral(thermo());
  const auto measurement = connectAndDiscover();
  const auto control = measurement->service()->characteristics()->at(1);
  const auto peripheral = recorder.lastPeripheral;

  peripheral->readValue(measurement);
  advance(0.005);
  peripheral->writeValue({0x05}, control, bt::WriteType::withResponse);
  peripheral->readValue(control);  // no read property
  advance(0.005);
  radio.answerNext(kThermo, Request::read, Answer::failure({10, "Read failed"}));
  peripheral->readValue(measurement);
  advance(0.005);
  EXPECT_THAT(recorder.events(), ElementsAre("value 2A37 01ab", "wrote 2A39", "value 2A39  error 2",
                                             "value 2A37 01ab error 10"));
  EXPECT_EQ(radio.value(kThermo, kHeartRate, kControl), Bytes{0x05});
  EXPECT_EQ(peripheral->maximumWriteValueLength(bt::WriteType::withResponse), 512u);
  EXPECT_EQ(peripheral->maximumWriteValueLength(bt::WriteType::withoutResponse), 182u);
}

// A notification pushed before subscribing is dropped. After setNotifyValue is answered, pushes
// reach the recorder as value lines.
TEST_F(SimRadioTest, NotificationsReachSubscribersOnly) {
  radio.addPeripheral(thermo());
  const auto measurement = connectAndDiscover();
  const auto peripheral = recorder.lastPeripheral;
  radio.pushNotification(kThermo, kHeartRate, kMeasurement, {0x07});
  settle();
  EXPECT_THAT(recorder.events(), IsEmpty());

  peripheral->setNotifyValue(true, measurement);
  advance(0.005);
  EXPECT_TRUE(radio.isSubscribed(kThermo, kHeartRate, kMeasurement));
  radio.pushNotification(kThermo, kHeartRate, kMeasurement, {0x08, 0x09});
  settle();
  EXPECT_THAT(recorder.events(), ElementsAre("notifying 2A37 on", "value 2A37 0809"));
}

// With notifyInterval at 1 s, each second while subscribed sends the value one higher: 01ab, then
// 01ac, then 01ad. After unsubscribing, 5 s bring nothing.
TEST_F(SimRadioTest, NotifyingCharacteristicCountsUpWhileSubscribed) {
  auto device = thermo();
  device.services[0].characteristics[0].notifyInterval = 1.0;
  radio.addPeripheral(device);
  const auto measurement = connectAndDiscover();
  recorder.lastPeripheral->setNotifyValue(true, measurement);
  advance(0.005);
  advance(1);
  advance(1);
  recorder.lastPeripheral->setNotifyValue(false, measurement);
  advance(5);
  EXPECT_THAT(recorder.events(), ElementsAre("notifying 2A37 on", "value 2A37 01ac",
                                             "value 2A37 01ad", "notifying 2A37 off"));
}

// The read is scripted to answer after 1 s, but the link drops first. By 2 s only the disconnect
// has arrived; the pending read is never answered.
TEST_F(SimRadioTest, LinkLossIsReportedAndEndsPendingAnswers) {
  radio.addPeripheral(thermo());
  const auto measurement = connectAndDiscover();
  radio.answerNext(kThermo, Request::read, Answer::after(1));
  recorder.lastPeripheral->readValue(measurement);
  radio.dropLink(kThermo, bt::Error{7, "The specified device has disconnected from us."});
  advance(2);
  EXPECT_THAT(recorder.events(), ElementsAre("disconnect 01 error 7"));
  EXPECT_FALSE(radio.isConnected(kThermo));
}

// Requests are logged as they are made, so no clock moves are needed. Each entry holds kind,
// device, characteristic, value and flag; flag is false for a write without response.
TEST_F(SimRadioTest, LogsEveryRequest) {
  radio.addPeripheral(thermo());
  const auto measurement = connectAndDiscover();
  recorder.lastPeripheral->writeValue({0x01, 0x02}, measurement, bt::WriteType::withoutResponse);
  recorder.manager->cancelPeripheralConnection(recorder.lastPeripheral);
  std::vector<Request> kinds;
  for (const auto& request : radio.requests()) kinds.push_back(request.kind);
  EXPECT_THAT(kinds, ElementsAre(Request::scan, Request::connect, Request::discoverServices,
                                 Request::discoverCharacteristics, Request::write,
                                 Request::cancelConnection));
  const auto writes = radio.requests(Request::write);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].device, kThermo);
  EXPECT_EQ(writes[0].characteristic, kMeasurement);
  EXPECT_EQ(writes[0].value, (Bytes{0x01, 0x02}));
  EXPECT_FALSE(writes[0].flag);
  // Without the write-without-response property the value is lost.
  EXPECT_EQ(radio.value(kThermo, kHeartRate, kMeasurement), (Bytes{0x01, 0xAB}));
}

// Starting a scan and closing in one block on the queue means not even the scan's first report is
// delivered.
TEST_F(SimRadioTest, CancelReportsTheDisconnectionAndCloseEndsCallbacks) {
  radio.addPeripheral(thermo());
  connectAndDiscover();
  recorder.manager->cancelPeripheralConnection(recorder.lastPeripheral);
  advance(0.005);
  EXPECT_THAT(recorder.events(), ElementsAre("disconnect 01"));

  recorder.clear();
  queue.sync([&] {  // as a delegate would, on its queue
    recorder.manager->scanForPeripherals(std::nullopt, true);
    recorder.manager->close();
  });
  advance(1);
  EXPECT_THAT(recorder.events(), IsEmpty());
}

// Reconnecting clears the services list, and objects from the earlier connection get no answers.
// Only new discovery makes objects that are answered again.
TEST_F(SimRadioTest, ObjectsOfAnEarlierConnectionAreStaleAfterReconnecting) {
  radio.addPeripheral(thermo());
  const auto stale = connectAndDiscover();
  const auto peripheral = recorder.lastPeripheral;
  radio.dropLink(kThermo);
  recorder.manager->connect(peripheral);
  advance(0.005);
  // A new connection starts without services; the old objects get no answers.
  EXPECT_FALSE(peripheral->services().has_value());
  peripheral->readValue(stale);
  peripheral->setNotifyValue(true, stale);
  peripheral->discoverCharacteristics(stale->service());
  advance(1);
  EXPECT_THAT(recorder.events(), ElementsAre("disconnect 01", "connect 01"));

  // Discovery makes new objects, and those are answered.
  peripheral->discoverServices();
  advance(0.005);
  const auto service = peripheral->services()->front();
  peripheral->discoverCharacteristics(service);
  advance(0.005);
  const auto fresh = service->characteristics()->front();
  EXPECT_NE(fresh, stale);
  peripheral->readValue(fresh);
  advance(0.005);
  EXPECT_THAT(recorder.events(), ElementsAre("disconnect 01", "connect 01", "services 1",
                                             "characteristics 180D 2", "value 2A37 01ab"));
}

}  // namespace
