// The engine as the programs build it, over the radio they make, through a long run of scans,
// connections and advertising: what it holds must stop growing once every path has run once.

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator answers for the heap (malloc's own figures see nothing of it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "ble_engine/EngineContext.h"
#include "ble_engine/Plugin.h"
#include "ble_engine/scripts/ScriptScheduler.h"
#include "bluetooth_sim/SimWorld.h"
#include "dispatch/Clock.h"
#include "log/LineSink.h"

namespace {

using ble::Outcome;
using ble::PluginApi;

// Bytes the program holds on its heap right now.
std::size_t heapInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

constexpr const char* kDevice = "0A1B2C3D-0000-4000-8000-000000000001";

// Devices that answer at once, so that nothing waits for the manual clock.
constexpr const char* kWorld = R"({"peripherals": [
  {"id": "0A1B2C3D-0000-4000-8000-000000000001", "name": "Thermo", "latencyMs": 0,
   "advertisement": {"localName": "Thermo", "serviceUUIDs": ["180D"]},
   "services": [
     {"uuid": "180D", "characteristics": [{"uuid": "2A39", "properties": ["write"]}]},
     {"uuid": "180F", "characteristics": [{"uuid": "2A19", "properties": ["read"], "value": "64"}]}]},
  {"id": "0A1B2C3D-0000-4000-8000-000000000002", "name": "Sensor", "latencyMs": 0,
   "advertiseIntervalMs": 250, "advertisement": {"localName": "Sensor"}}]})";

class LongRunMemoryTest : public testing::Test {
 protected:
  LongRunMemoryTest() { scripts.setMinExecutionInterval(0); }

  static std::unique_ptr<bt::SimRadio> programRadio() {
    ::unsetenv(bt::SimWorld::kEnvironmentVariable);
    auto radio = bt::SimWorld::radioFromEnvironment();
    EXPECT_EQ(bt::SimWorld::loadText(kWorld, *radio), "");
    return radio;
  }

  Outcome perform(const std::function<void(PluginApi&)>& operation) {
    return engine.perform(operation);
  }
  // Lets the central queue run what is due, and what that made due in turn.
  void settle() {
    for (int round = 0; round < 3; ++round) engine.centralDelegate().queue().sync([] {});
  }

  // A scan stopped long before its own stop time, its device list, a connection with a read
  // and a write, a disconnection; then the scripts are taken, the logs emptied and the clock
  // moved on, as a host's idle time would.
  void workingCycle() {
    ASSERT_EQ(perform([](PluginApi& api) {
                api.startScan("ondiscovery=Found\rstopafter=100000000", "Demo.fmp12");
              }),
              (Outcome{0, "No error"}));
    settle();
    std::string devices;
    ASSERT_EQ(perform([&](PluginApi& api) { devices = api.get("devices"); }).code, 0);
    ASSERT_NE(devices.find(kDevice), std::string::npos) << devices;
    ASSERT_EQ(perform([](PluginApi& api) { api.stopScan(); }).code, 0);

    ASSERT_EQ(perform([](PluginApi& api) {
                api.connect(kDevice, "onconnect=Connected", 3.0, "Demo.fmp12");
              }).code,
              0);
    settle();
    std::string value;
    ASSERT_EQ(perform([&](PluginApi& api) {
                value = api.read(kDevice, "180F", "2A19", "hex", 3.0);
              }).code,
              0);
    ASSERT_EQ(value, "64");
    ASSERT_EQ(perform([](PluginApi& api) {
                api.write(kDevice, "180D", "2A39", "0102", "hex", 3.0);
              }).code,
              0);
    ASSERT_EQ(perform([](PluginApi& api) { api.disconnect(kDevice); }).code, 0);

    clock.advanceSeconds(1);
    settle();
    scripts.drain();
    while (scripts.dequeueScriptIfTime()) {
    }
    out.clear();
    systemLog.clear();
  }

  // Advertising started with a far stop time and ended long before it: stopped, and refused by
  // the platform after its start; then the logs are emptied, as a host's idle time would.
  void advertisingCycle() {
    const auto startFarFromItsStop = [](PluginApi& api) { api.startAdvertising("stopafter=3600"); };
    ASSERT_EQ(perform(startFarFromItsStop), (Outcome{0, "No error"}));
    ASSERT_EQ(perform([](PluginApi& api) { api.stopAdvertising(); }), (Outcome{0, "No error"}));
    radio->remoteCentrals().failNextAdvertisingStart(bt::Error{9, "Advertising failed"});
    ASSERT_EQ(perform(startFarFromItsStop), (Outcome{0, "No error"}));
    ASSERT_FALSE(engine.peripheralDelegate().isAdvertising()) << "the refusal did not end it";
    out.clear();
    systemLog.clear();
  }

  // Runs `cycle` for 200 rounds of warm-up, then 3,000 more, after which the heap may hold
  // little more than after the warm-up.
  void expectFlatThrough(const std::function<void()>& cycle) {
    for (int round = 0; round < 200; ++round) {
      ASSERT_NO_FATAL_FAILURE(cycle());
    }
    const std::size_t warm = heapInUse();
    for (int round = 0; round < 3000; ++round) {
      ASSERT_NO_FATAL_FAILURE(cycle());
    }
    const std::size_t after = heapInUse();
    EXPECT_LT(after, warm + std::size_t{64} * 1024) << "held " << warm << " bytes, then " << after;
  }

  dispatch::ManualClock clock;
  logging::CaptureSink out;
  logging::CaptureSink systemLog;
  ble::ScriptScheduler scripts{clock, systemLog};
  std::unique_ptr<bt::SimRadio> radio = programRadio();
  ble::Plugin engine{ble::EngineContext{clock, out, systemLog, scripts, *radio}};
};

TEST_F(LongRunMemoryTest, ScansAndConnectionsStopGrowingAfterTheFirstRounds) {
  // Each round used to leave over a kilobyte behind: the radio's records of what it was asked
  // (about 1.1 kB) and the stop timer of its scan (80 bytes), due only years later.
  expectFlatThrough([this] { workingCycle(); });
}

TEST_F(LongRunMemoryTest, AdvertisingEndedBeforeItsStopTimeStopsGrowingAfterTheFirstRounds) {
  ASSERT_EQ(perform([](PluginApi& api) {
              api.set(
                  "localprofile",
                  R"([{"UUID":"180D","characteristics":[{"UUID":"2A37","properties":"read"}]}])",
                  "Demo.fmp12");
            }),
            (Outcome{0, "No error"}));
  // Each round's two stop timers (about 80 bytes each) used to wait for their deadlines, an
  // hour away.
  expectFlatThrough([this] { advertisingCycle(); });
}

}  // namespace
