#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "TestEngine.h"
#include "ble_engine/central/CentralDelegate.h"
#include "bluetooth_sim/SimRadio.h"

namespace ble {
inline void PrintTo(const Outcome& outcome, std::ostream* os) {
  *os << "{" << outcome.code << ", \"" << outcome.message << "\"}";
}
}  // namespace ble

namespace central_testing {

using ble::Outcome;
using ble::PluginApi;
using bt::Answer;
using bt::Bytes;
using bt::Request;
using bt::UUID;

inline const char* const kThermoID = "0A1B2C3D-0000-4000-8000-000000000001";
inline const char* const kOtherID = "0A1B2C3D-0000-4000-8000-000000000002";
inline const char* const kTwinID = "0A1B2C3D-0000-4000-8000-000000000003";
inline const bt::Identifier kThermo = *bt::Identifier::parse(kThermoID);
inline const bt::Identifier kOther = *bt::Identifier::parse(kOtherID);
inline const bt::Identifier kTwin = *bt::Identifier::parse(kTwinID);
inline const UUID kHeartRate = UUID::fromShort(0x180D);
inline const UUID kMeasurement = UUID::fromShort(0x2A37);  // read, notify
inline const UUID kControl = UUID::fromShort(0x2A39);      // write
inline const UUID kCommand = UUID::fromShort(0x2A3A);      // write without response
inline const UUID kLevel = UUID::fromShort(0x2A19);        // read, indicate
inline const UUID kCustom = *UUID::parse("6E400001-B5A3-F393-E0A9-E50E24DCCA9E");
inline const UUID kCustomChar = *UUID::parse("6E400003-B5A3-F393-E0A9-E50E24DCCA9E");

// A device with two services: heart rate (four characteristics) and a custom one.
inline bt::VirtualPeripheral thermo(const bt::Identifier& id = kThermo,
                                    const std::string& name = "Thermo") {
  using namespace bt::property;
  bt::VirtualPeripheral device{id};
  device.name = name;
  device.advertisement = {{bt::advertisement::kLocalName, name},
                          {bt::advertisement::kIsConnectable, 1.0}};
  device.advertiseInterval = 1.0;
  device.latency = 0.005;
  device.services = {
      {kHeartRate,
       {{kMeasurement, kRead | kNotify, {0x01, 0xAB}},
        {kControl, kWrite, {}},
        {kCommand, kWriteWithoutResponse, {}},
        {kLevel, kRead | kIndicate, {}}}},
      {kCustom, {{kCustomChar, kRead | kWrite | kWriteWithoutResponse | kNotify, {0x41}}}},
  };
  device.maxWriteWithResponse = 20;
  device.maxWriteWithoutResponse = 20;
  return device;
}

// An engine on a manual clock with a simulated radio, and the steps tests repeat.
class CentralFixture : public testing::Test {
 protected:
  CentralFixture() {
    engine.scripts.setMinExecutionInterval(0);
    settle();
  }

  ble::CentralDelegate& central() { return engine.plugin.centralDelegate(); }
  bt::SimRadio& radio() { return engine.radio; }

  // Lets the central queue run everything due by now.
  void settle() {
    central().queue().sync([] {});
  }
  void advance(double seconds) {
    clock.advanceSeconds(seconds);
    settle();
  }

  // Scans until the devices added so far have been seen.
  void discoverDevices() {
    ASSERT_EQ(perform([](PluginApi& api) { api.startScan("", "Demo.fmp12"); }).code, 0);
    advance(0.001);
    ASSERT_EQ(perform([](PluginApi& api) { api.stopScan(); }).code, 0);
  }

  Outcome perform(const std::function<void(PluginApi&)>& operation) {
    return engine.plugin.perform(operation);
  }

  // Runs `operation` on a thread of its own: for operations that wait for the clock.
  template <class F>
  auto launch(F operation) -> std::future<std::invoke_result_t<F>> {
    return std::async(std::launch::async, std::move(operation));
  }

  // Runs `operation` on a thread of its own and returns once it has sent its request of
  // `kind` to the radio (so its deadline is fixed): the clock can then be moved.
  template <class F>
  auto issue(Request kind, F operation) -> std::future<std::invoke_result_t<F>> {
    const std::size_t before = radio().requests(kind).size();
    auto result = launch(std::move(operation));
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (radio().requests(kind).size() <= before &&
           result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      if (std::chrono::steady_clock::now() > limit) {
        ADD_FAILURE() << "the request was never sent";
        break;
      }
      std::this_thread::yield();
    }
    return result;
  }

  // Whether the operation is still running after the clock moved: it has had time to react.
  template <class T>
  static bool stillRunning(const std::future<T>& future) {
    return future.wait_for(std::chrono::milliseconds(30)) == std::future_status::timeout;
  }

  // Holds the central queue until the returned promise is set: the radio's answers and the
  // operations' collect steps wait behind it. Move the clock with `clock` meanwhile.
  std::promise<void> holdQueue() {
    std::promise<void> gate;
    central().queue().async([released = gate.get_future().share()] { released.wait(); });
    return gate;
  }

  Outcome connect(const std::string& device, const std::string& options = "", double timeout = 3.0,
                  const std::string& file = "Demo.fmp12") {
    return perform([&](PluginApi& api) { api.connect(device, options, timeout, file); });
  }
  // Connects and lets the discovery of services and characteristics finish.
  void connectAndDiscover(const std::string& device, const std::string& options = "") {
    auto result = issue(Request::connect, [=, this] { return connect(device, options, 3.0); });
    advance(0.005);
    ASSERT_EQ(result.get(), (Outcome{0, "No error"}));
    advance(0.005);  // services
    advance(0.005);  // characteristics
  }

  std::pair<std::string, Outcome> read(const std::string& device, const std::string& servID,
                                       const std::string& charID, const std::string& format,
                                       double timeout = 3.0) {
    std::string value;
    const Outcome outcome =
        perform([&](PluginApi& api) { value = api.read(device, servID, charID, format, timeout); });
    return {value, outcome};
  }
  Outcome write(const std::string& device, const std::string& servID, const std::string& charID,
                const std::string& value, const std::string& format, double timeout = 3.0) {
    return perform(
        [&](PluginApi& api) { api.write(device, servID, charID, value, format, timeout); });
  }
  Outcome subscribe(const std::string& device, const std::string& servID, const std::string& charID,
                    const std::string& script, const std::string& format, double timeout = 3.0,
                    const std::string& file = "Demo.fmp12") {
    return perform([&](PluginApi& api) {
      api.subscribe(device, servID, charID, script, format, timeout, file);
    });
  }

  std::vector<ble::FileMakerScript> takeScripts() {
    settle();
    engine.scripts.drain();
    std::vector<ble::FileMakerScript> taken;
    while (auto next = engine.scripts.dequeueScriptIfTime()) taken.push_back(*next);
    return taken;
  }
  // "Script: parameter" for each queued script, in order.
  std::vector<std::string> scriptLines() {
    std::vector<std::string> lines;
    for (const auto& script : takeScripts()) {
      lines.push_back(script.script_name + ": " + script.script_parameters);
    }
    return lines;
  }

  dispatch::ManualClock clock;
  ble::testing::TestEngine engine{clock};
};

}  // namespace central_testing
