// The entry's answers driven in process, with the plug-in's own queue in reach of the test:
// the test thread stands for the host's thread.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "fmhost/Host.h"
#include "net_plugin/entry/Entry.h"
#include "net_plugin/entry/HostEnvironment.h"
#include "net_plugin/registration/InlineDocumentation.h"
#include "net_plugin/registration/Registration.h"
#include "net_plugin/scripts/ScheduledScripts.h"

namespace halyon {
namespace {

using namespace std::chrono_literals;

fmx::Text text(const char* utf8) {
  fmx::Text t;
  t.Assign(utf8, fmx::Text::kUtf8);
  return t;
}

class EntryIdle : public ::testing::Test {
 protected:
  void SetUp() override {
    host.openFile("file:/Users/demo/Sol.fmp12", {"OnData"});
    record = host.makeCallRecord();
  }
  void TearDown() override {
    if (isPluginInitialized()) send(fmx::kMessageShutdown);
    turnOnInlineDoc();
    gFMX_ExternCallPtr = nullptr;
  }

  void send(fmx::uchar message, fmx::uchar parm1 = 0) {
    record.message = message;
    record.parm1 = parm1;
    record.result = 0;
    handleHostCall(&record);
  }
  fmx::int64 init(fmx::uchar hostType = fmx::kHostTypeClient) {
    send(fmx::kMessageInit, hostType);
    return record.result;
  }
  // One idle call, then the host runs what it started, as after any host call.
  void idle(fmx::uchar level) {
    send(fmx::kMessageIdle, level);
    host.runPendingScripts();
  }
  static int schedule(int parameter) {
    return ScheduleScript(text("Sol.fmp12"), text("OnData"), fmx::FixPt(parameter), false);
  }

  fmhost::Host host;
  fmx::CallRecord record;
};

TEST_F(EntryIdle, QueuedScriptsStartAtIdleLevelsZeroToTwoOnly) {
  ASSERT_EQ(init(), kInitAccepted);
  const struct {
    fmx::uchar level;
    bool starts;
  } cases[] = {{0, true}, {1, true}, {2, true}, {3, false}, {4, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.level});
    const std::size_t startedBefore = host.startedScripts().size();
    ASSERT_EQ(schedule(c.level), 0);
    idle(c.level);
    EXPECT_EQ(host.startedScripts().size(), startedBefore + (c.starts ? 1 : 0));
    EXPECT_EQ(scheduledScriptCount(), c.starts ? 0u : 1u);
    idle(fmx::kIdleUserIdle);
    ASSERT_EQ(host.startedScripts().size(), startedBefore + 1);
    EXPECT_EQ(host.startedScripts().back().parameter, std::to_string(c.level));
    EXPECT_EQ(host.startedScripts().back().scriptName, "OnData");
    EXPECT_EQ(host.startedScripts().back().control, fmx::kScriptControlPause);
  }
}

TEST_F(EntryIdle, NothingStartsBeforeInitOrAfterShutdown) {
  startScheduling();
  ASSERT_EQ(schedule(1), 0);
  idle(fmx::kIdleUserIdle);
  EXPECT_TRUE(host.startedScripts().empty());
  stopScheduling();

  ASSERT_EQ(init(), kInitAccepted);
  send(fmx::kMessageShutdown);
  EXPECT_EQ(schedule(2), 0);
  EXPECT_EQ(scheduledScriptCount(), 0u);
  idle(fmx::kIdleUserIdle);
  EXPECT_TRUE(host.startedScripts().empty());
}

TEST_F(EntryIdle, ShutdownReleasesAThreadWaitingForItsScript) {
  ASSERT_EQ(init(), kInitAccepted);
  auto waiter = std::async(std::launch::async, [] {
    return ScheduleScript(text("Sol.fmp12"), text("OnData"), fmx::FixPt(9), true);
  });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (scheduledScriptCount() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  ASSERT_EQ(scheduledScriptCount(), 1u);
  // Level 3: nothing starts, and the thread keeps waiting.
  idle(fmx::kIdleScriptRunning);
  EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
  send(fmx::kMessageShutdown);
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiter.get(), 0);
  EXPECT_TRUE(host.startedScripts().empty());
}

TEST_F(EntryIdle, InitRecordsTheHostsKind) {
  const struct {
    fmx::uchar hostType;
    HostEnvironment environment;
  } cases[] = {{0, HostEnvironment::Client},  {2, HostEnvironment::Client},
               {3, HostEnvironment::Server},  {8, HostEnvironment::Server},
               {9, HostEnvironment::Unknown}, {255, HostEnvironment::Unknown}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.hostType});
    ASSERT_EQ(init(c.hostType), kInitAccepted);
    EXPECT_EQ(hostEnvironment(), c.environment);
    send(fmx::kMessageShutdown);
  }
}

std::size_t threadCount() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

TEST_F(EntryIdle, OnlyAnAcceptedInitStartsTheReaperAndShutdownJoinsIt) {
  const std::size_t before = threadCount();
  for (const fmx::int16 version : {fmx::int16{49}, fmx::int16{256}}) {
    SCOPED_TRACE(version);
    record.extensionVersion = version;
    EXPECT_EQ(init(), kInitBadVersion);
    EXPECT_FALSE(isPluginInitialized());
    EXPECT_EQ(threadCount(), before);
  }
  record.extensionVersion = 60;
  ASSERT_EQ(init(), kInitAccepted);
  EXPECT_EQ(threadCount(), before + 1);
  send(fmx::kMessageShutdown);
  EXPECT_EQ(threadCount(), before);
}

bool everyFunctionHasHelp(const fmhost::Host& host, bool expected) {
  bool all = !host.registry().functions().empty();
  for (const auto& f : host.registry().functions()) {
    const bool hasHelp = f.prototype.find("\r/*\r") != std::string::npos;
    EXPECT_EQ(hasHelp, expected) << f.prototype;
    all = all && hasHelp == expected;
  }
  return all;
}

TEST_F(EntryIdle, InlineDocumentationOffAndOn) {
  turnOffInlineDoc();
  EXPECT_STREQ(getHumanReadableState(), "off");
  ASSERT_EQ(init(), kInitAccepted);
  EXPECT_TRUE(everyFunctionHasHelp(host, false));
  for (const auto& f : host.registry().functions())
    EXPECT_EQ(f.prototype.rfind(f.name + "(", 0), 0u) << f.prototype;

  turnOnInlineDoc();
  EXPECT_STREQ(getHumanReadableState(), "on");
  // The change shows once everything is registered again.
  EXPECT_TRUE(everyFunctionHasHelp(host, false));
  ASSERT_TRUE(ReRegisterExternalFunctions());
  EXPECT_TRUE(everyFunctionHasHelp(host, true));
  EXPECT_EQ(host.registry().scriptSteps().size(), 9u);

  turnOffInlineDoc();
  ASSERT_TRUE(ReRegisterExternalFunctions());
  EXPECT_TRUE(everyFunctionHasHelp(host, false));
  EXPECT_EQ(host.registry().functions().size(), 10u);
}

}  // namespace
}  // namespace halyon
