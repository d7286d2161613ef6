// A scan of the sample world, driven the way the plug-in drives it: over HTTP.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "RunningHelper.h"
#include "TestEngine.h"
#include "bluetooth_sim/SimWorld.h"
#include "dispatch/Clock.h"

namespace {

using helper::testing::RunningHelper;
using nlohmann::json;
using ::testing::UnorderedElementsAre;

// With n from 1 to 4 this gives the four device IDs, which differ only in their last digit.
std::string deviceID(int n) {
  return "0A1B2C3D-0000-4000-8000-00000000000" + std::to_string(n);
}

class SampleWorldScanTest : public ::testing::Test {
 protected:
  SampleWorldScanTest() {
    // loadFile answers an empty text on success, so any load error shows up in the failure
    // message.
    EXPECT_EQ(bt::SimWorld::loadFile(HALYON_SAMPLE_WORLD, engine.radio), "");
  }

  json post(const std::string& path, const std::string& body) { return helper.postOk(path, body); }

  // Moves the engine's clock on and lets the central role handle what fell due.
  void advance(double seconds) {
    clock.advanceSeconds(seconds);
    // An empty block queued synchronously returns only after the work queued before it on the
    // central role's queue has run.
    engine.plugin.centralDelegate().queue().sync([] {});
    engine.scripts.drain();
  }

  dispatch::ManualClock clock;
  ble::testing::TestEngine engine{clock};
  // Declared after engine, so the helper is built once the engine exists and is destroyed before
  // it.
  RunningHelper helper{engine.plugin, engine.scripts};
};

TEST_F(SampleWorldScanTest, DiscoveryScriptsAndTheDevicesDocumentComeOverHttp) {
  ASSERT_TRUE(helper.serving());
  // Before any scan, asking for devices fails with -14 and result "?".
  EXPECT_EQ(post("/get", R"({"selector":"devices"})"),
            json({{"lastError", -14}, {"lastErrorMessage", "No scan data"}, {"result", "?"}}));

  EXPECT_EQ(post("/startScan", R"({"options":"ondiscovery=Device Found","filename":"Demo.fmp12"})"),
            json({{"lastError", 0}, {"lastErrorMessage", "No error"}, {"result", "0"}}));
  advance(1.0);

  // One script per device, handed out one per tenth of a second.
  std::vector<std::string> parameters;
  // Eight takes leave room for the four scripts and the gaps between them; a null answer means the
  // next script is not due yet.
  for (int take = 0; take < 8; ++take) {
    const json script = post("/dequeueScriptIfTime", "{}");
    if (script.is_null()) {
      // A second null right away shows the gap is still running, not that the queue ran dry; only
      // then is the clock moved on.
      EXPECT_EQ(post("/dequeueScriptIfTime", "{}"), nullptr) << "the gap is not over yet";
      advance(0.1);
      continue;
    }
    EXPECT_EQ(script["scriptName"], "Device Found");
    EXPECT_EQ(script["fileName"], "Demo.fmp12");
    parameters.push_back(script["parameters"]);
  }
  EXPECT_THAT(parameters, UnorderedElementsAre(deviceID(1), deviceID(2), deviceID(3), deviceID(4)));

  const json answer = post("/get", R"({"selector":"devices"})");
  EXPECT_EQ(answer["lastError"], 0);
  std::vector<std::string> listed;
  // The result is a JSON document carried as a string, so it is parsed a second time.
  for (const auto& device : json::parse(answer["result"].get<std::string>())) {
    listed.push_back(device["UUID"]);
  }
  EXPECT_THAT(listed, UnorderedElementsAre(deviceID(1), deviceID(2), deviceID(3), deviceID(4)));

  EXPECT_EQ(post("/stopScan", "{}")["lastError"], 0);
  // A second stop finds no scan running and answers -31.
  EXPECT_EQ(post("/stopScan", "{}"),
            json({{"lastError", -31}, {"lastErrorMessage", "Not scanning"}, {"result", "0"}}));
}

}  // namespace
