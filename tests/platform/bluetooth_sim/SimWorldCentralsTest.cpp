/*
 * Tests centrals described in a JSON world. SimWorld::loadText gives a SimRadio's remote centrals
 * a device ID, a maximum update length and a script of timed actions. The actions start only once
 * a peripheral manager made from that radio advertises. The first test walks the script with a
 * manual clock and checks the answers the radio recorded. The second loads malformed worlds and
 * checks that each message names the faulty member by its path.
 */
#include <gtest/gtest.h>

#include <string>

#include "bluetooth_sim/SimWorld.h"
#include "dispatch/Clock.h"
#include "dispatch/SerialQueue.h"

namespace {

using namespace bt;

// Written in upper case, while the world uses lower case, so the loader must match IDs regardless
// of case.
const Identifier kCentral = *Identifier::parse("5F0C0E2A-0000-4000-8000-000000000001");

// Publishes one notifying, writable characteristic and answers every request with success.
class Peripheral final : public PeripheralManagerDelegate {
 public:
  void peripheralManagerDidUpdateState() override {}
  void didStartAdvertising(const std::optional<Error>&) override {}
  void didReceiveRead(const std::shared_ptr<AttRequest>& request) override {
    manager->respond(request, AttResult::success);
  }
  void didReceiveWrite(const std::vector<std::shared_ptr<AttRequest>>& requests) override {
    for (const auto& r : requests) manager->respond(r, AttResult::success);
  }
  void didSubscribe(const RemoteCentral& central,
                    const std::shared_ptr<MutableCharacteristic>&) override {
    maxLength = central.maximumUpdateValueLength;
  }
  void didUnsubscribe(const RemoteCentral&,
                      const std::shared_ptr<MutableCharacteristic>&) override {}

  std::shared_ptr<PeripheralManager> manager;
  std::size_t maxLength = 0;  // written and read on the queue only
};

TEST(SimWorldCentrals, ActOnceTheLocalPeripheralAdvertises) {
  SimRadio radio;
  const std::string world = R"({"centrals": [ { "id": "5f0c0e2a-0000-4000-8000-000000000001",
      "maxUpdateLength": 20,
      "actions": [
        { "afterMs": 200, "do": "subscribe", "service": "180D", "characteristic": "2A37" },
        { "afterMs": 400, "do": "write", "service": "180D", "characteristic": "2A37",
          "value": "6869", "offset": 2 },
        { "afterMs": 500, "do": "write", "service": "180D", "characteristic": "2A37" },
        { "afterMs": 600, "do": "read", "service": "180D", "characteristic": "2A37" },
        { "afterMs": 700, "do": "disconnect" } ] } ] })";
  // An empty string means the world loaded without a problem.
  ASSERT_EQ(SimWorld::loadText(world, radio), "");

  dispatch::ManualClock clock;
  dispatch::SerialQueue queue("peripheral.test", clock);
  Peripheral peripheral;
  peripheral.manager = radio.makePeripheralManager(peripheral, queue);
  auto characteristic = std::make_shared<MutableCharacteristic>(
      UUID::fromShort(0x2A37), property::kWrite | property::kNotify, permission::kWriteable);
  auto service = std::make_shared<MutableService>(UUID::fromShort(0x180D), true);
  service->setCharacteristics({characteristic});
  // Settles first, so the manager has taken the radio's state before the service is added;
  // publishing needs power.
  radio.remoteCentrals().settle();
  peripheral.manager->addService(service);

  // Five seconds pass without advertising, long after every action's afterMs; none may run yet.
  clock.advanceSeconds(5);
  radio.remoteCentrals().settle();
  EXPECT_TRUE(radio.remoteCentrals().answers().empty()) << "nothing before advertising";
  peripheral.manager->startAdvertising({});
  // 300 ms after the start: the 200 ms subscribe has run, and the 400 ms write has not.
  clock.advanceSeconds(0.3);
  radio.remoteCentrals().settle();
  // maxLength is read through the queue, the only thread that writes it.
  EXPECT_EQ(queue.sync([&] { return peripheral.maxLength; }), 20u);
  // Now 800 ms: both writes, the read and the 700 ms disconnect have run. Subscribe and disconnect
  // leave no answer, so three answers remain.
  clock.advanceSeconds(0.5);
  radio.remoteCentrals().settle();
  const auto answers = radio.remoteCentrals().answers();
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].offset, 2u);
  // The hex string "6869" becomes two bytes, and the offset is passed through.
  EXPECT_EQ(answers[0].value, (Bytes{0x68, 0x69}));
  EXPECT_TRUE(answers[1].value.empty()) << "a write without a value";
  EXPECT_EQ(answers[2].kind, AttAnswer::Kind::read);
  // Disconnected: a notification no longer reaches it.
  peripheral.manager->updateValue({1}, characteristic, {RemoteCentral{kCentral, 20}});
  EXPECT_TRUE(radio.remoteCentrals().inbox(kCentral).empty());
  peripheral.manager->close();
}

TEST(SimWorldCentrals, MistakesNameTheirMember) {
  struct Case {
    const char* world;
    const char* problem;
  };
  // Covers a wrong type, missing and malformed IDs, out-of-range, fractional and negative numbers,
  // a duplicate ID, an unknown action, a missing characteristic and an unknown member.
  const Case cases[] = {
      {R"({"centrals": {}})", "centrals: expected an array"},
      {R"({"centrals": [{"maxUpdateLength": 20}]})", "centrals[0].id: missing"},
      {R"({"centrals": [{"id": "5F0C"}]})",
       "centrals[0].id: expected a device ID (8-4-4-4-12 hex digits)"},
      {R"({"centrals": [{"id": "5F0C0E2A-0000-4000-8000-000000000001", "maxUpdateLength": 0}]})",
       "centrals[0].maxUpdateLength: expected a whole number from 1 to 65535"},
      {R"({"centrals": [{"id": "5F0C0E2A-0000-4000-8000-000000000001"},
                        {"id": "5F0C0E2A-0000-4000-8000-000000000001"}]})",
       "centrals[1].id: used twice"},
      {R"({"centrals": [{"id": "5F0C0E2A-0000-4000-8000-000000000001",
                         "actions": [{"do": "fly"}]}]})",
       "centrals[0].actions[0].do: expected read, write, subscribe, unsubscribe or disconnect"},
      {R"({"centrals": [{"id": "5F0C0E2A-0000-4000-8000-000000000001",
                         "actions": [{"do": "read", "service": "180D"}]}]})",
       "centrals[0].actions[0].characteristic: missing"},
      {R"({"centrals": [{"id": "5F0C0E2A-0000-4000-8000-000000000001",
                         "actions": [{"do": "write", "service": "180D", "characteristic": "2A37",
                                      "offset": 1.5}]}]})",
       "centrals[0].actions[0].offset: expected a whole number from 0 to 65535"},
      {R"({"centrals": [{"id": "5F0C0E2A-0000-4000-8000-000000000001",
                         "actions": [{"do": "read", "service": "180D", "characteristic": "2A37",
                                      "afterMs": -1}]}]})",
       "centrals[0].actions[0].afterMs: expected milliseconds from 0 to one day"},
      {R"({"centrals": [{"id": "5F0C0E2A-0000-4000-8000-000000000001", "color": 1}]})",
       "centrals[0].color: unknown member"},
  };
  for (const Case& c : cases) {
    // A fresh radio for each case, so one case's load cannot affect another, such as the
    // duplicate-ID check.
    SimRadio radio;
    EXPECT_EQ(SimWorld::loadText(c.world, radio), c.problem) << c.world;
  }
}

}  // namespace
