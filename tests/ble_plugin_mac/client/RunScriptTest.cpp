// The idle-time runner: one request for a due script, started through the host's callback,
// with its lines in the system log.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeHelper.h"
#include "Sockets.h"
#include "ble_api/Protocol.h"
#include "ble_plugin_mac/client/Plugin.h"
#include "log/LineSink.h"

namespace hble::mac {
namespace {

using testing::FakeHelper;
using testing::Reply;
using testing::SeenRequest;

// The three texts one call of the host's callback received, in the order file, script, parameter;
// the defaulted == lets vectors of them be compared.
struct Started {
  std::string fileName, scriptName, parameter;
  bool operator==(const Started&) const = default;
};

// A host's start-script callback that records what it was asked and answers `error`.
struct Host {
  std::int64_t error = 0;
  std::vector<Started> started{};
  // The returned callback captures `this`, so the Host must outlive every use of it by the
  // plug-in; each call records its texts and answers `error`.
  Plugin::ScriptStarter starter() {
    return [this](const std::string& file, const std::string& script, const std::string& parameter) {
      started.push_back({file, script, parameter});
      return error;
    };
  }
};

// JSON that is not an object with three text members is ignored silently, while a body that is not
// JSON at all, including an empty one with or without a 404, logs notDecoded.
TEST(RunScriptTest, AnAnswerWithoutAScriptStartsNothing) {
  struct Case {
    const char* name;
    Reply reply;
    std::vector<std::string> log;
  };
  const std::string notDecoded = "Plugin: Could not decode script.";
  const Case cases[] = {
      {"null: no script is due", {.body = "null"}, {}},
      {"no parameters", {.body = R"({"fileName":"Demo","scriptName":"Found"})"}, {}},
      {"no file name", {.body = R"({"parameters":"p","scriptName":"Found"})"}, {}},
      {"no script name", {.body = R"({"fileName":"Demo","parameters":"p"})"}, {}},
      {"parameters not text",
       {.body = R"({"fileName":"Demo","parameters":5,"scriptName":"Found"})"}, {}},
      {"script name null",
       {.body = R"({"fileName":"Demo","parameters":"p","scriptName":null})"}, {}},
      {"an array", {.body = R"(["Demo","p","Found"])"}, {}},
      {"not JSON", {.body = "<html>"}, {notDecoded}},
      {"an empty body", {.body = ""}, {notDecoded}},
      {"a refusal without a body", {.status = 404, .body = ""}, {notDecoded}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Captures `c` by reference; this is sound because the fake is destroyed, and its thread
    // joined, at the end of the same iteration.
    FakeHelper helper([&](const SeenRequest&) { return c.reply; });
    logging::CaptureSink log;
    Plugin plugin(helper.port(), log);
    Host host;
    plugin.runScriptIfTime(host.starter());
    EXPECT_TRUE(host.started.empty());
    EXPECT_EQ(log.lines(), c.log);
    // Exactly one request per call, whatever the answer.
    EXPECT_EQ(helper.requests().size(), 1u);
  }
}

TEST(RunScriptTest, ADueScriptIsStartedWithItsThreeTexts) {
  // The parameters hold a CR and the file name non-ASCII letters; both must reach the host
  // unchanged.
  const ble::protocol::QueuedScript script{.fileName = "Démo.fmp12",
                                           .parameters = "0A1B2C3D-0000-4000-8000-000000000001\r01ab",
                                           .scriptName = "On Notify"};
  FakeHelper helper(
      [&](const SeenRequest&) { return Reply{.body = ble::protocol::encodeScript(script)}; });
  logging::CaptureSink log;
  Plugin plugin(helper.port(), log);
  Host host;
  plugin.runScriptIfTime(host.starter());
  // The host gets file, script and then parameters, an order different from QueuedScript's
  // members.
  EXPECT_EQ(host.started,
            (std::vector<Started>{{script.fileName, script.scriptName, script.parameters}}));
  // One log line naming the script is written before it is started.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"ScriptScheduler: Performing a script On Notify"});
}

TEST(RunScriptTest, TheAnswerIsReadWhateverItsStatus) {
  FakeHelper helper([](const SeenRequest&) {
    return Reply{.status = 500, .body = R"({"fileName":"F","parameters":"","scriptName":"S"})"};
  });
  Plugin plugin(helper.port());
  Host host;
  plugin.runScriptIfTime(host.starter());
  // A 500 does not stop the body being decoded, and the script is started.
  EXPECT_EQ(host.started, (std::vector<Started>{{"F", "S", ""}}));
}

// A coded body is not decoded: the plug-in asks for no coding.
TEST(RunScriptTest, AScriptInAContentCodingIsNotStarted) {
  FakeHelper helper([](const SeenRequest&) {
    return Reply{.body = R"({"fileName":"F","parameters":"","scriptName":"S"})",
                 .extraHeaders = "Content-Encoding: gzip\r\n"};
  });
  logging::CaptureSink log;
  Plugin plugin(helper.port(), log);
  Host host;
  plugin.runScriptIfTime(host.starter());
  EXPECT_TRUE(host.started.empty());
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Plugin: Could not decode script."});
}

TEST(RunScriptTest, AScriptTheHostRefusesIsLoggedWithItsError) {
  FakeHelper helper([](const SeenRequest&) {
    return Reply{.body = R"({"fileName":"Demo","parameters":"x","scriptName":"Missing"})"};
  });
  logging::CaptureSink log;
  Plugin plugin(helper.port(), log);
  Host host{.error = 100};
  plugin.runScriptIfTime(host.starter());
  EXPECT_EQ(host.started.size(), 1u);
  // A nonzero answer from the host adds a second line with that number.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"ScriptScheduler: Performing a script Missing",
                                                   "ScriptScheduler: Script call ended with error 100"}));
}

TEST(RunScriptTest, TheLastErrorIsLeftAloneWhateverHappens) {
  int served = 0;
  // The first call gets "null", the second a body that is not JSON, and every later one a script;
  // with the host answering 3, the third run also logs an error.
  FakeHelper helper([&](const SeenRequest&) {
    switch (++served) {
      case 1: return Reply{.body = "null"};
      case 2: return Reply{.body = "garbage"};
      default: return Reply{.body = R"({"fileName":"F","parameters":"","scriptName":"S"})"};
    }
  });
  logging::CaptureSink log;
  Plugin plugin(helper.port(), log);
  Host host{.error = 3};
  for (int i = 0; i < 3; ++i) {
    plugin.setLastError(-30, "Device is not connected");
    plugin.runScriptIfTime(host.starter());
    EXPECT_EQ(plugin.getLastError(), -30);
    EXPECT_EQ(plugin.getLastErrorMessage(), "Device is not connected");
  }

  // Nothing listening: silence, and the last error as it was.
  const helper::testing::LoopbackSocket bound(/*listening=*/false);
  Plugin unreachable(bound.port(), log);
  // Clears the log so that only what the unreachable plug-in writes is checked.
  log.clear();
  unreachable.setLastError(-30, "Device is not connected");
  unreachable.runScriptIfTime(host.starter());
  EXPECT_EQ(unreachable.getLastError(), -30);
  EXPECT_TRUE(log.lines().empty());
  // The single start is the one from the loop's third round; the unreachable plug-in started
  // nothing.
  EXPECT_EQ(host.started.size(), 1u);
}

}  // namespace
}  // namespace hble::mac
