// The central role end to end: HTTP requests to the helper's routes, the real engine, the
// simulated radio filled from the sample world.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "RunningHelper.h"
#include "TestEngine.h"
#include "bluetooth_sim/SimRadio.h"
#include "bluetooth_sim/SimWorld.h"

namespace helper::testing {
namespace {

using nlohmann::json;

// The identifier of the peripheral the routes call "Thermo". The radio is addressed by this
// identifier, and script parameters carry it.
const char* const kThermoID = "0A1B2C3D-0000-4000-8000-000000000001";

// The sample world, without the periodic notifications of the heart rate measurement, so
// that the only notification is the one the test sends.
std::string quietSampleWorld() {
  // The path comes from the HALYON_SAMPLE_WORLD macro. A file that cannot be read leaves the text
  // empty, and json::parse then throws, failing the test.
  std::ifstream file(HALYON_SAMPLE_WORLD);
  std::stringstream text;
  text << file.rdbuf();
  json world = json::parse(text.str());
  // Only the characteristics of peripherals that have a "services" member are touched. Erasing a
  // key a characteristic lacks changes nothing.
  for (auto& peripheral : world["peripherals"]) {
    if (peripheral.contains("services")) {
      for (auto& service : peripheral["services"]) {
        for (auto& characteristic : service["characteristics"]) {
          characteristic.erase("notifyIntervalMs");
        }
      }
    }
  }
  return world.dump();
}

class CentralRoutesTest : public ::testing::Test {
 protected:
  // With the minimum execution interval at zero, the two scripts queued below can be dequeued one
  // right after the other.
  CentralRoutesTest() : helper(engine.plugin, engine.scripts) {
    engine.scripts.setMinExecutionInterval(0);
  }

  // The answer's envelope; a failed test when no answer or not status 200.
  json post(const std::string& path, const json& body) { return helper.postOk(path, body.dump()); }
  // The envelope of a successful call: error 0, "No error", and the route's result as text.
  static json ok(const std::string& result) {
    return {{"lastError", 0}, {"lastErrorMessage", "No error"}, {"result", result}};
  }

  // Declared before `helper`, which is built from `engine.plugin` and `engine.scripts` and must be
  // destroyed before them.
  ble::testing::TestEngine engine;  // system clock: the radio answers in milliseconds
  RunningHelper helper;
};

TEST_F(CentralRoutesTest, ConnectReadWriteAndSubscribeOnTheSampleWorld) {
  ASSERT_TRUE(helper.serving());
  // An empty string from loadText means the world loaded.
  ASSERT_EQ(bt::SimWorld::loadText(quietSampleWorld(), engine.radio), "");
  EXPECT_EQ(post("/startScan", {{"options", ""}, {"filename", "Demo.fmp12"}}), ok("0"));
  EXPECT_EQ(post("/stopScan", json::object()), ok("0"));

  EXPECT_EQ(post("/connect", {{"deviceID", "Thermo"},
                              {"options", "onConnect=Connected"},
                              {"timeout", 3.0},
                              {"filename", "Demo.fmp12"}}),
            ok("0"));
  // Discovery runs on its own after the connection; the read needs its result.
  ASSERT_TRUE(engine.out.waitFor("CentralDelegate: Discovered characteristics for Service 180D",
                                 std::chrono::seconds(10)));
  const json read = post("/read", {{"deviceID", "Thermo"},
                                   {"servID", "180D"},
                                   {"charID", "2A37"},
                                   {"format", "hex"},
                                   {"timeout", 3.0}});
  EXPECT_EQ(read, ok("01ab"));

  // "\xC3\xA9" is the UTF-8 form of é. With format "utf-8", exactly these two bytes must reach the
  // radio.
  EXPECT_EQ(post("/write", {{"deviceID", "Thermo"},
                            {"servID", "180D"},
                            {"charID", "2A39"},
                            {"value", "\xC3\xA9"},
                            {"format", "utf-8"},
                            {"timeout", 3.0}}),
            ok("0"));
  const auto stored = engine.radio.value(*bt::Identifier::parse(kThermoID),
                                         bt::UUID::fromShort(0x180D), bt::UUID::fromShort(0x2A39));
  EXPECT_EQ(stored, (bt::Bytes{0xC3, 0xA9}));

  EXPECT_EQ(post("/subscribe", {{"deviceID", "Thermo"},
                                {"servID", "180D"},
                                {"charID", "2A37"},
                                {"script", "OnValue"},
                                {"format", "hex"},
                                {"timeout", 3.0},
                                {"filename", "Demo.fmp12"}}),
            ok("0"));
  // One byte, 0x2A, is pushed as a notification on 2A37; it comes back as "2a" in the script
  // parameters.
  engine.radio.pushNotification(*bt::Identifier::parse(kThermoID), bt::UUID::fromShort(0x180D),
                                bt::UUID::fromShort(0x2A37), {0x2A});
  // An empty task run synchronously returns only after the work queued before it, so the
  // notification has been handled. The scheduler is then drained before the queue is read.
  engine.plugin.centralDelegate().queue().sync([] {});
  engine.scripts.drain();

  const auto first = helper.post("/dequeueScriptIfTime", "");
  ASSERT_TRUE(first);
  // Scripts come out in the order they were queued. First is the onConnect script named in the
  // connect options, with the device identifier as its parameter.
  EXPECT_EQ(
      json::parse(first->body),
      (json{{"fileName", "Demo.fmp12"}, {"parameters", kThermoID}, {"scriptName", "Connected"}}));
  const auto second = helper.post("/dequeueScriptIfTime", "");
  ASSERT_TRUE(second);
  // The subscription script's parameters join identifier, service, characteristic and hex value
  // with carriage returns.
  EXPECT_EQ(json::parse(second->body),
            (json{{"fileName", "Demo.fmp12"},
                  {"parameters", std::string(kThermoID) + "\r180D\r2A37\r2a"},
                  {"scriptName", "OnValue"}}));
  // An empty script queue answers the literal body "null".
  EXPECT_EQ(helper.post("/dequeueScriptIfTime", "")->body, "null");

  EXPECT_EQ(post("/disconnect", {{"deviceID", "Thermo"}}), ok("0"));
  // Disconnecting a device that is no longer connected gives -30, yet the result stays "0".
  EXPECT_EQ(
      post("/disconnect", {{"deviceID", "Thermo"}}),
      (json{{"lastError", -30}, {"lastErrorMessage", "Device is not connected"}, {"result", "0"}}));
}

// A device that never answers a connect holds one worker at most, and not past the service's
// stop.
TEST(SlowRequestsTest, ANewerConnectTakesOverAndStoppingEndsTheWaitingOne) {
  ble::testing::TestEngine engine;
  // Declared before `helper`: if an ASSERT ends the test early, the helper is stopped before these
  // futures' destructors wait for their requests.
  std::future<json> older;
  std::future<json> newer;
  std::optional<RunningHelper> helper(std::in_place, engine.plugin, engine.scripts);
  ASSERT_TRUE(helper->serving());
  ASSERT_EQ(bt::SimWorld::loadText(quietSampleWorld(), engine.radio), "");
  ASSERT_EQ(helper->postOk("/startScan", R"({"options": "", "filename": ""})")["lastError"], 0);
  ASSERT_EQ(helper->postOk("/stopScan", "{}")["lastError"], 0);

  const bt::Identifier thermo = *bt::Identifier::parse(kThermoID);
  // Each of the two connects to Thermo is set to get no answer from the radio.
  engine.radio.answerNext(thermo, bt::Request::connect, bt::Answer::never());
  engine.radio.answerNext(thermo, bt::Request::connect, bt::Answer::never());
  // A timeout of 1e9 seconds leaves only a newer connect or the service's stop to end the wait.
  const std::string slowConnect =
      json{{"deviceID", "Thermo"}, {"options", ""}, {"timeout", 1e9}, {"filename", ""}}.dump();
  const json timedOut = {
      {"lastError", -100}, {"lastErrorMessage", "Operation timeout"}, {"result", "0"}};
  const auto connect = [&] {
    return std::async(std::launch::async, [&] { return helper->postOk("/connect", slowConnect); });
  };

  older = connect();
  // Waits up to 10 s until the radio has seen the older connect, so that the newer one arrives
  // while it is pending.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (engine.radio.requests(bt::Request::connect).empty() &&
         std::chrono::steady_clock::now() < limit) {
    std::this_thread::yield();
  }
  newer = connect();
  // The newer connect ends the older one, which is answered with the timeout envelope.
  ASSERT_EQ(older.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(older.get(), timedOut);

  // Other routes are still served while the newer connect waits, and that connect is still
  // pending.
  const auto version = helper->client().Get("/version");
  ASSERT_TRUE(version);
  EXPECT_EQ(version->status, 200);
  EXPECT_EQ(newer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  const auto stopping = std::chrono::steady_clock::now();
  // Stopping the service must end the waiting connect within 5 s, and it too is answered as a
  // timeout.
  helper.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(5));
  ASSERT_EQ(newer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(newer.get(), timedOut);
}

}  // namespace
}  // namespace helper::testing
