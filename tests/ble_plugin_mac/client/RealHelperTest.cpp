// The plug-in's client against the real helper program on the sample world: the main paths,
// event scripts fetched at idle, and a helper that dies mid-session.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "HelperProcess.h"
#include "ble_plugin_mac/client/Plugin.h"
#include "log/LineSink.h"

namespace hble::mac {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testing::HelperProcess;

const std::string kThermo = "0A1B2C3D-0000-4000-8000-000000000001";
const std::string kBeacon = "0A1B2C3D-0000-4000-8000-000000000004";

struct Started {
  std::string fileName, scriptName, parameter;
};

// The host's idle calls: runs the plug-in's idle step every few milliseconds until a script
// named `scriptName` whose parameter begins with `parameterPrefix` has been started, at most
// `limit`; every script started on the way is kept.
std::optional<Started> idleUntil(Plugin& plugin, const std::string& scriptName,
                                 const std::string& parameterPrefix, std::vector<Started>& all,
                                 milliseconds limit = milliseconds(10000)) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    std::optional<Started> found;
    plugin.runScriptIfTime([&](const std::string& file, const std::string& script,
                               const std::string& parameter) -> std::int64_t {
      all.push_back({file, script, parameter});
      if (script == scriptName && parameter.rfind(parameterPrefix, 0) == 0) found = all.back();
      return 0;
    });
    if (found) return found;
    std::this_thread::sleep_for(milliseconds(10));  // the host's idle cadence
  }
  return std::nullopt;
}

class RealHelperTest : public ::testing::Test {
 protected:
  RealHelperTest() : helper_(HALYON_SAMPLE_WORLD), plugin_(helper_.port(), log_) {}

  void SetUp() override { ASSERT_TRUE(helper_.serving()) << "the helper did not start"; }

  void expectNoError() {
    EXPECT_EQ(plugin_.getLastError(), 0) << plugin_.getLastErrorMessage();
    EXPECT_EQ(plugin_.getLastErrorMessage(), "No error");
  }

  std::string notResponding() const {
    return "Helper App is not responding on port " + std::to_string(helper_.port());
  }

  HelperProcess helper_;
  logging::CaptureSink log_;
  Plugin plugin_;
  std::vector<Started> started_;
};

TEST_F(RealHelperTest, ScanConnectReadAndTheirScripts) {
  const auto status = nlohmann::json::parse(plugin_.get("status"), nullptr, false);
  expectNoError();
  EXPECT_TRUE(status.is_object()) << status;

  plugin_.startScan("onDiscovery=Found", "Demo");
  expectNoError();
  const auto found = idleUntil(plugin_, "Found", kThermo, started_);
  ASSERT_TRUE(found) << "no discovery script for Thermo";
  EXPECT_EQ(found->fileName, "Demo");
  EXPECT_THAT(log_.lines(), ::testing::Contains("ScriptScheduler: Performing a script Found"));
  EXPECT_THAT(plugin_.get("devices"), ::testing::HasSubstr(kThermo));
  expectNoError();
  plugin_.stopScan();
  expectNoError();
  plugin_.stopScan();
  EXPECT_EQ(plugin_.getLastError(), -31);
  EXPECT_EQ(plugin_.getLastErrorMessage(), "Not scanning");

  plugin_.connect("Thermo", "onDiscoverCharacteristics=Ready", 5.0, "Demo");
  expectNoError();
  ASSERT_TRUE(idleUntil(plugin_, "Ready", kThermo, started_)) << "characteristics not discovered";
  EXPECT_EQ(plugin_.read("Thermo", "180D", "2A37", "hex", 3.0), "01ab");
  expectNoError();
  EXPECT_EQ(plugin_.read("Thermo", "180D", "FFFF", "hex", 3.0), "?");
  EXPECT_EQ(plugin_.getLastError(), -13);
  EXPECT_EQ(plugin_.getLastErrorMessage(), "Unknown characteristic");
  plugin_.disconnect("Thermo");
  expectNoError();
}

// More calls than the helper serves on one connection: it closes that one, the plug-in opens
// the next.
TEST_F(RealHelperTest, ManyCallsInARowAllArrive) {
  for (int i = 0; i < 250; ++i) {
    plugin_.setDefaultTimeout(3.0);
    EXPECT_EQ(plugin_.get("nothing such"), "?");
    ASSERT_EQ(plugin_.getLastError(), -50) << i << ": " << plugin_.getLastErrorMessage();
  }
}

TEST_F(RealHelperTest, AHelperKilledBetweenCallsDoesNotRespond) {
  plugin_.stopScan();
  EXPECT_EQ(plugin_.getLastError(), -31);  // the connection is open and kept
  helper_.kill();
  const auto start = Clock::now();
  EXPECT_EQ(plugin_.read("Thermo", "180D", "2A37", "hex", 3.0), "");
  EXPECT_LT(Clock::now() - start, milliseconds(3000));
  EXPECT_EQ(plugin_.getLastError(), -300);
  EXPECT_EQ(plugin_.getLastErrorMessage(), notResponding());
  plugin_.stopScan();
  EXPECT_EQ(plugin_.getLastErrorMessage(), notResponding());
}

// The beacon never accepts a connection: the helper waits out the call's timeout, unless it
// dies first.
TEST_F(RealHelperTest, AHelperKilledDuringACallDoesNotRespondWithinTheCallsTimeout) {
  plugin_.startScan("onDiscovery=Found", "Demo");
  ASSERT_TRUE(idleUntil(plugin_, "Found", kBeacon, started_)) << "no discovery of the beacon";
  plugin_.stopScan();
  expectNoError();

  const auto start = Clock::now();
  auto connecting = std::async(std::launch::async, [this] {
    plugin_.connect(kBeacon, "", 10.0, "Demo");
    return Clock::now();
  });
  // Well inside the connect's wait.
  ASSERT_EQ(connecting.wait_for(milliseconds(1000)), std::future_status::timeout);
  helper_.kill();
  ASSERT_EQ(connecting.wait_for(milliseconds(5000)), std::future_status::ready);
  EXPECT_LT(connecting.get() - start, milliseconds(6000));
  EXPECT_EQ(plugin_.getLastError(), -300);
  EXPECT_EQ(plugin_.getLastErrorMessage(), notResponding());
}

}  // namespace
}  // namespace hble::mac
