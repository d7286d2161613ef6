// The routes against the real engine facade.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "RunningHelper.h"
#include "TestEngine.h"

namespace helper::testing {
namespace {

using nlohmann::json;

// Each test gets a fresh TestEngine and a RunningHelper that serves its plugin and scripts. The
// engine must be declared before the helper, because members are built in declaration order and
// the helper's initializer reads engine.plugin and engine.scripts.
class EngineRoutesTest : public ::testing::Test {
 protected:
  EngineRoutesTest() : helper(engine.plugin, engine.scripts) {}

  // Forwards to the helper's postOk, which hands back the answer body as JSON so tests can compare
  // single fields instead of whole strings.
  json postOk(const std::string& path, const std::string& body) {
    return helper.postOk(path, body);
  }

  ble::testing::TestEngine engine;
  RunningHelper helper;
};

TEST_F(EngineRoutesTest, SetLastErrorIsReadBackByTheLastErrorRoutes) {
  ASSERT_TRUE(helper.serving());
  // The setting route answers "0" as its result, and the envelope already carries the error it has
  // just stored.
  EXPECT_EQ(helper.post("/setLastError", R"({"code":7,"message":"x"})")->body,
            R"({"lastError":7,"lastErrorMessage":"x","result":"0"})");
  EXPECT_EQ(helper.post("/getLastErrorMessage", "null")->body,
            R"({"lastError":7,"lastErrorMessage":"x","result":"x"})");
  // Reading the last error changes nothing.
  EXPECT_EQ(helper.post("/getLastError", "null")->body,
            R"({"lastError":7,"lastErrorMessage":"x","result":"7"})");
  EXPECT_EQ(engine.plugin.getLastError(), 7);
}

// The connect body is turned away with status 500, and the helper's output names a float
// parameter. The refusal leaves -300 as the engine's last error, and the next two routes read it
// back unchanged.
TEST_F(EngineRoutesTest, ABadRequestLeavesMinus300ForTheNextRequestToRead) {
  const auto refused = helper.post("/connect", R"({"deviceID":"D","options":"","filename":"F",
                                                   "timeout":3})");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 500);
  EXPECT_TRUE(helper.out.contains("HTTPServer: STD Error: Float parameter not in JSON"));
  EXPECT_EQ(helper.post("/getLastError", "{}")->body,
            R"({"lastError":-300,"lastErrorMessage":"Helper App received bad request",)"
            R"("result":"-300"})");
  EXPECT_EQ(helper.post("/getLastErrorMessage", "{}")->body,
            R"({"lastError":-300,"lastErrorMessage":"Helper App received bad request",)"
            R"("result":"Helper App received bad request"})");
}

TEST_F(EngineRoutesTest, RoleRoutesAnswerTheEnginesOwnOutcome) {
  // Whatever the roles make of these requests, the envelope is the engine's last error after
  // the call, and a failed value-returning operation answers "?".
  struct Case {
    const char* path;
    const char* body;
    bool textRoute;
  };
  // textRoute marks routes whose result is text, where a failure answers "?". The other routes
  // answer "0".
  const std::vector<Case> cases = {
      {"/stopScan", "null", false},
      {"/disconnect", R"({"deviceID":"00000000-0000-0000-0000-000000000000"})", false},
      {"/read",
       R"({"deviceID":"nobody","servID":"180D","charID":"2A37","format":"hex","timeout":0.5})",
       true},
      {"/stopAdvertising", "[]", false},
      {"/getLocalChar", R"({"servID":"180D","charID":"2A37","format":"hex"})", true},
  };
  for (const Case& c : cases) {
    // The error is seeded with 99 before each call, so a later check can show that the route
    // replaced it instead of echoing stale state.
    engine.plugin.setLastError(99, "left over");
    const json envelope = postOk(c.path, c.body);
    EXPECT_EQ(envelope["lastError"], engine.plugin.getLastError()) << c.path;
    EXPECT_EQ(envelope["lastErrorMessage"], engine.plugin.getLastErrorMessage()) << c.path;
    EXPECT_NE(envelope["lastError"], 99) << c.path << ": the operation resets the last error";
    // The result is checked only on failure, since a successful result depends on the route.
    if (envelope["lastError"] != 0) {
      EXPECT_EQ(envelope["result"], c.textRoute ? "?" : "0") << c.path;
    }
  }
}

// Each thread sends codes in its own range, for example 1000 to 1024 for thread 0 and 8000 to 8024
// for thread 7. An envelope holding another request's code therefore counts as a mismatch, which
// shows each answer is read under the same request that set it.
TEST_F(EngineRoutesTest, ConcurrentRequestsEachAnswerTheirOwnOutcome) {
  constexpr int kThreads = 8;
  constexpr int kRequests = 25;
  std::vector<std::thread> clients;
  clients.reserve(kThreads);
  // Each thread writes only its own slot, so the counters need no locking.
  std::vector<int> mismatches(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    clients.emplace_back([&, t] {
      auto client = helper.client();
      for (int i = 0; i < kRequests; ++i) {
        const int code = 1000 * (t + 1) + i;
        const std::string message = "from " + std::to_string(code);
        const json body = {{"code", code}, {"message", message}};
        const auto answer = client.Post("/setLastError", body.dump(), "application/json");
        const json expected = {{"lastError", code}, {"lastErrorMessage", message}, {"result", "0"}};
        if (!answer || answer->status != 200 || json::parse(answer->body) != expected) {
          ++mismatches[t];
        }
      }
    });
  }
  // The threads are joined before the counters are read, so every write is seen.
  for (auto& client : clients) client.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "client " << t;
}

}  // namespace
}  // namespace helper::testing
