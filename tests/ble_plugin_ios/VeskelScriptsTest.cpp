// The event scripts the in-process engine queues, started by Veskel.fmx from the host's idle
// calls: one per call and per tenth of a second at levels 0 and 1, none at levels 2 to 4.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "VeskelSession.h"

namespace hble::ios::testing {
namespace {

using Veskel = VeskelSession;

// The sample world's discoverable devices.
constexpr std::size_t kDevices = 4;

// Busy idle calls at `level` until every device of the world has been discovered.
void discoverAll(VeskelSession& session, fmx::uchar level) {
  const auto deadline = Clock::now() + milliseconds(10000);
  while (discoveredDeviceCount(session.host) < kDevices && Clock::now() < deadline) {
    session.host.idle(*session.plugin, level);
    std::this_thread::sleep_for(milliseconds(5));
  }
  ASSERT_EQ(discoveredDeviceCount(session.host), kDevices);
}

TEST_F(Veskel, ScriptsWaitAtBusyLevelsThenStartOnePerCallAndTenthOfASecond) {
  EXPECT_EQ(eval("HBLE_StartScan ( \"onDiscovery=Found\" )"), "0");
  // With every discovery queued, idle calls at the busy levels start nothing.
  for (fmx::uchar level : {2, 3, 4}) discoverAll(*this, level);
  EXPECT_EQ(eval("HBLE_StopScan ( )"), "0");
  for (int call = 0; call < 100; ++call)
    for (fmx::uchar level : {2, 3, 4}) host.idle(*plugin, level);
  EXPECT_TRUE(host.startedScripts().empty());

  // Idle calls every millisecond, at level 0 until two scripts have started, then at level 1.
  // Each start happened inside one call: after that call began, and before it returned.
  struct Start {
    Clock::time_point callBegan;
    Clock::time_point callReturned;
    fmx::uchar level;
  };
  std::vector<Start> starts;
  const auto deadline = Clock::now() + milliseconds(5000);
  while (starts.size() < kDevices && Clock::now() < deadline) {
    const fmx::uchar level = starts.size() < 2 ? 0 : 1;
    const std::size_t before = host.startedScripts().size();
    const auto began = Clock::now();
    host.idle(*plugin, level);
    const auto returned = Clock::now();
    const std::size_t after = host.startedScripts().size();
    ASSERT_LE(after, before + 1) << "more than one script in one idle call";
    if (after > before) starts.push_back({began, returned, level});
    std::this_thread::sleep_for(milliseconds(1));
  }
  ASSERT_EQ(starts.size(), kDevices);
  for (std::size_t i = 0; i < starts.size(); ++i) {
    if (i == 0) continue;
    SCOPED_TRACE(i);
    EXPECT_GE(starts[i].callReturned - starts[i - 1].callBegan, milliseconds(100));
  }
  EXPECT_EQ(starts.back().level, 1);
  for (const auto& script : host.startedScripts()) {
    EXPECT_EQ(script.scriptName, "Found");
    EXPECT_EQ(script.fileName, "Sol.fmp12");
  }
}

// A script the host cannot start is dropped, and the next record starts at a later idle call.
// The records are queued under one host whose file has the scripts, and taken under a host
// whose file no longer has "Found": the engine, its queue and the loaded plug-in outlive the
// first host.
TEST(VeskelRefusedScripts, ARefusedScriptIsDroppedAndTheNextStartsLater) {
  // Set only when no engine has read it yet: engine threads may be running.
  if (!std::getenv("HBLE_SIM_WORLD")) ::setenv("HBLE_SIM_WORLD", HALYON_SAMPLE_WORLD, 1);
  {
    fmhost::Host first;
    first.openFile(kFilePath, {"Found", "Ready"});
    std::string error;
    fmhost::PluginModule* plugin = first.load(VESKEL_PLUGIN, error);
    ASSERT_NE(plugin, nullptr) << error;
    ASSERT_EQ(first.init(*plugin), 65);
    const auto evaluate = [&](const std::string& calculation) {
      return first.evaluate(calculation).text();
    };
    ASSERT_EQ(evaluate("HBLE_StartScan ( \"onDiscovery=Found\" )"), "0");
    const auto deadline = Clock::now() + milliseconds(10000);
    while (discoveredDeviceCount(first) < kDevices && Clock::now() < deadline)
      std::this_thread::sleep_for(milliseconds(5));
    ASSERT_EQ(discoveredDeviceCount(first), kDevices);
    ASSERT_EQ(evaluate("HBLE_StopScan ( )"), "0");
    // Queued after the discoveries, the connection's script comes last.
    ASSERT_EQ(evaluate("HBLE_Connect ( \"Thermo\" ; \"onConnect=Ready\" )"), "0");
    EXPECT_TRUE(first.startedScripts().empty());
  }

  fmhost::Host second;
  second.openFile(kFilePath, {"Ready"});
  std::string error;
  fmhost::PluginModule* plugin = second.load(VESKEL_PLUGIN, error);
  ASSERT_NE(plugin, nullptr) << error;
  ASSERT_EQ(second.init(*plugin), 65);
  const auto began = Clock::now();
  const auto deadline = began + milliseconds(5000);
  std::size_t idleCalls = 0;
  while (second.startedScripts().empty() && Clock::now() < deadline) {
    second.idle(*plugin, 0);
    ++idleCalls;
    std::this_thread::sleep_for(milliseconds(1));
  }
  ASSERT_EQ(second.startedScripts().size(), 1u);
  EXPECT_EQ(second.startedScripts()[0].scriptName, "Ready");
  EXPECT_EQ(second.startedScripts()[0].parameter, kThermo);
  // Each refused record took its own turn of a tenth of a second, at its own idle call.
  EXPECT_GE(Clock::now() - began, milliseconds(100 * kDevices));
  EXPECT_GT(idleCalls, kDevices);
  // None of them comes back.
  const auto quiet = Clock::now() + milliseconds(400);
  while (Clock::now() < quiet) {
    second.idle(*plugin, 0);
    std::this_thread::sleep_for(milliseconds(5));
  }
  EXPECT_EQ(second.startedScripts().size(), 1u);
  EXPECT_EQ(second.evaluate("HBLE_Disconnect ( \"Thermo\" )").text(), "0");
}

}  // namespace
}  // namespace hble::ios::testing
