// The local peripheral served through the helper's routes, with a remote central from a
// world file.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "RunningHelper.h"
#include "TestEngine.h"
#include "bluetooth_sim/SimWorld.h"
#include "dispatch/Clock.h"

namespace helper::testing {
namespace {

using nlohmann::json;

const std::string kCentralID = "5F0C0E2A-0000-4000-8000-000000000001";

class PeripheralRoutesTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so clock and engine exist before helper takes engine's
  // plugin and scripts.
  PeripheralRoutesTest() : helper(engine.plugin, engine.scripts) {}

  // The envelope of a successful request.
  json post(const std::string& path, const json& body) { return helper.postOk(path, body.dump()); }

  dispatch::ManualClock clock;
  ble::testing::TestEngine engine{clock};
  RunningHelper helper;
};

TEST_F(PeripheralRoutesTest, WorldCentralWritesAndReadsWhatTheSolutionPublished) {
  // The world's central subscribes, writes and reads at 200, 400 and 600 ms; its hex write 6869
  // comes back below as the text "hi" in the Wrote script's parameters.
  const std::string world = R"({"centrals":[{"id":")" + kCentralID + R"(","maxUpdateLength":182,
      "actions":[{"afterMs":200,"do":"subscribe","service":"180D","characteristic":"2A37"},
                 {"afterMs":400,"do":"write","service":"180D","characteristic":"2A39",
                  "value":"6869","offset":0},
                 {"afterMs":600,"do":"read","service":"180D","characteristic":"2A39"}]}]})";
  ASSERT_EQ(bt::SimWorld::loadText(world, engine.radio), "");
  // Each after-script name set on a characteristic is what the helper's queue later yields when
  // the central acts on it.
  const std::string profile = R"([{"UUID":"180D","characteristics":[
      {"UUID":"2A37","properties":"read|notify","afterSubscribe":"Subscribed"},
      {"UUID":"2A39","properties":"read|write","afterWrite":"Wrote","afterRead":"WasRead"}]}])";

  json answer = post(
      "/set", {{"selector", "localprofile"}, {"value", profile}, {"filename", "Solution.fmp12"}});
  EXPECT_EQ(answer["lastError"], 0);
  // Options are key=value pairs separated by CR.
  answer = post("/startAdvertising", {{"options", "displayName=Halyon\rstopAfter=30"}});
  EXPECT_EQ(answer["lastError"], 0) << answer.dump();
  EXPECT_EQ(post("/get", {{"selector", "status"}})["result"].get<std::string>().find(
                "\"isAdvertising\": true") != std::string::npos,
            true);

  // One second passes all three timed actions; settle is called before the solution reads what the
  // central wrote.
  clock.advanceSeconds(1);
  engine.radio.remoteCentrals().settle();
  answer = post("/getLocalChar", {{"servID", "180D"}, {"charID", "2A39"}, {"format", "hex"}});
  EXPECT_EQ(answer["result"], "6869");
  EXPECT_EQ(answer["lastError"], 0);
  EXPECT_EQ(post("/get", {{"selector", "subscribed"}})["result"], kCentralID);

  // The after-scripts wait in the helper's queue, bound to the file that set the profile.
  engine.scripts.setMinExecutionInterval(0);
  std::vector<json> scripts;
  // Scripts come out in the order of the central's actions, each with parameters of the central's
  // id, CR, then any written value, so the subscribe ends at the CR.
  for (int i = 0; i < 3; ++i) {
    const auto taken = helper.post("/dequeueScriptIfTime", "{}");
    ASSERT_TRUE(taken);
    scripts.push_back(json::parse(taken->body));
  }
  EXPECT_EQ(scripts[0]["scriptName"], "Subscribed");
  EXPECT_EQ(scripts[0]["parameters"], kCentralID + "\r");
  EXPECT_EQ(scripts[1]["scriptName"], "Wrote");
  EXPECT_EQ(scripts[1]["parameters"], kCentralID + "\rhi");
  EXPECT_EQ(scripts[2]["scriptName"], "WasRead");
  EXPECT_EQ(scripts[2]["fileName"], "Solution.fmp12");
  // Once the queue is empty, a dequeue answers the body null.
  EXPECT_EQ(helper.post("/dequeueScriptIfTime", "{}")->body, "null");

  // The solution's own value reaches the subscribed central.
  answer = post("/setLocalChar",
                {{"servID", "180D"}, {"charID", "2A37"}, {"format", "hex"}, {"value", "0a"}});
  EXPECT_EQ(answer["lastError"], 0);
  // The central subscribed to 2A37, so setting its value puts exactly one entry, the byte 0x0a, in
  // that central's inbox.
  const auto inbox = engine.radio.remoteCentrals().inbox(*bt::Identifier::parse(kCentralID));
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_EQ(inbox[0].value, (bt::Bytes{0x0a}));
}

}  // namespace
}  // namespace helper::testing
