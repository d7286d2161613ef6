#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fmhost/Host.h"
#include "net_plugin/errors/ErrorCodes.h"
#include "net_plugin/scripts/ScheduledScripts.h"

namespace halyon {
namespace {

using namespace std::chrono_literals;

fmx::Text text(const char* utf8) {
  fmx::Text t;
  t.Assign(utf8, fmx::Text::kUtf8);
  return t;
}

// The test thread stands for the host: it owns the host and makes the idle calls.
class ScheduledScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    host.openFile("file:/Users/demo/Sol.fmp12", {"OnData", "OnClose", "Other"});
    record = host.makeCallRecord();
    gFMX_ExternCallPtr = &record;
    startScheduling();
  }
  void TearDown() override {
    stopScheduling();
    gFMX_ExternCallPtr = nullptr;
  }

  // One idle call as the idle hooks make it, then the host runs what it started.
  fmx::ErrorCode idle() {
    const fmx::ErrorCode result = RunScheduledScript();
    host.runPendingScripts();
    return result;
  }

  static void waitForQueued(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (scheduledScriptCount() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(scheduledScriptCount(), count);
  }

  std::vector<std::string> startedParameters() const {
    std::vector<std::string> parameters;
    for (const auto& script : host.startedScripts()) parameters.push_back(script.parameter);
    return parameters;
  }

  fmhost::Host host;
  fmx::CallRecord record;
};

TEST_F(ScheduledScripts, ThreeWaitingThreadsRunInQueueOrderAndResumeAtTheNextIdle) {
  std::vector<std::future<int>> waiters;
  for (int id = 1; id <= 3; ++id) {
    waiters.push_back(std::async(std::launch::async, [id] {
      return ScheduleScript(text("Sol.fmp12"), text("OnData"), fmx::FixPt(id), true);
    }));
    waitForQueued(static_cast<std::size_t>(id));
  }
  EXPECT_TRUE(isScriptRunning());

  EXPECT_EQ(idle(), 0);
  EXPECT_EQ(startedParameters(), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(scheduledScriptCount(), 0u);
  // The scripts were started, but the host has not come back to an idle call since.
  for (auto& waiter : waiters) EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
  EXPECT_TRUE(isScriptRunning());

  EXPECT_EQ(idle(), 0);
  for (auto& waiter : waiters) {
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), 0);
  }
  EXPECT_FALSE(isScriptRunning());
}

// A waiting thread resumes at the idle call after the one that started its script, however busy
// the queue is: requests that other threads keep queueing do not hold it back, and a thread
// whose script has not started yet keeps waiting. The mark of a request queued without waiting
// is seen through alike.
TEST_F(ScheduledScripts, AWaiterResumesOnceItsOwnScriptHasRunWhileOthersKeepTheQueueBusy) {
  std::future<int> first;
  std::future<int> second;
  // A waiter left waiting by a failure is released before its future is given up.
  struct ReleaseOnExit {
    ~ReleaseOnExit() { stopScheduling(); }
  } releaseOnExit;
  first = std::async(std::launch::async, [] {
    return ScheduleScript(text("Sol.fmp12"), text("OnData"), fmx::FixPt(1), true);
  });
  waitForQueued(1);
  const std::optional<ScriptMark> closeMark =
      QueueScript(text("Sol.fmp12"), text("OnClose"), fmx::FixPt(2));
  ASSERT_TRUE(closeMark);
  EXPECT_EQ(idle(), 0);
  EXPECT_EQ(first.wait_for(50ms), std::future_status::timeout);
  EXPECT_FALSE(scriptSeenThrough(*closeMark));

  // Before the next idle call another thread queues a request and waits for it.
  second = std::async(std::launch::async, [] {
    return ScheduleScript(text("Sol.fmp12"), text("OnData"), fmx::FixPt(3), true);
  });
  waitForQueued(1);
  EXPECT_EQ(ScheduleScript(text("Sol.fmp12"), text("Other"), fmx::FixPt(4), false), 0);
  EXPECT_EQ(idle(), 0);
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(first.get(), 0);
  EXPECT_TRUE(scriptSeenThrough(*closeMark));
  // The second thread's script was started by this call: it waits for the next one, while yet
  // another request keeps the queue from being found empty.
  EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout);
  EXPECT_EQ(ScheduleScript(text("Sol.fmp12"), text("Other"), fmx::FixPt(5), false), 0);
  EXPECT_EQ(idle(), 0);
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(second.get(), 0);
  EXPECT_EQ(startedParameters(), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  EXPECT_TRUE(isScriptRunning());
}

TEST_F(ScheduledScripts, ParametersCarryNumbersAndText) {
  EXPECT_EQ(ScheduleScript(text("Sol.fmp12"), text("OnClose"), fmx::FixPt(42), false), 0);
  auto textWaiter = std::async(std::launch::async, [] {
    return ScheduleScript(text("Sol.fmp12"), text("OnData"), std::string("caf\xc3\xa9 \xf0\x9f\x98\x80"),
                          fmx::Text::kUtf8);
  });
  waitForQueued(2);
  EXPECT_EQ(idle(), 0);
  ASSERT_EQ(host.startedScripts().size(), 2u);
  EXPECT_EQ(host.startedScripts()[0].scriptName, "OnClose");
  EXPECT_EQ(host.startedScripts()[0].parameter, "42");
  EXPECT_EQ(host.startedScripts()[0].control, fmx::kScriptControlPause);
  EXPECT_EQ(host.startedScripts()[1].parameter, "caf\xc3\xa9 \xf0\x9f\x98\x80");
  EXPECT_EQ(idle(), 0);
  ASSERT_EQ(textWaiter.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(textWaiter.get(), 0);
}

TEST_F(ScheduledScripts, EmptyNamesAreRefusedWithoutQueueing) {
  const struct {
    const char* file;
    const char* script;
  } cases[] = {{"", "OnData"}, {"Sol.fmp12", ""}, {"", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " / " + c.script);
    EXPECT_EQ(ScheduleScript(text(c.file), text(c.script), fmx::FixPt(1), false),
              kErrScriptNameEmpty);
    EXPECT_EQ(scheduledScriptCount(), 0u);
  }
  // The number form still waits when asked to, and the text form always does.
  auto numberWaiter = std::async(std::launch::async, [] {
    return ScheduleScript(text(""), text("OnData"), fmx::FixPt(1), true);
  });
  auto textWaiter = std::async(std::launch::async, [] {
    return ScheduleScript(text("Sol.fmp12"), text(""), std::string("x"), fmx::Text::kUtf8);
  });
  EXPECT_EQ(numberWaiter.wait_for(50ms), std::future_status::timeout);
  // Both threads may still be on their way to the wait: idle until each has come back.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while ((numberWaiter.wait_for(1ms) != std::future_status::ready ||
          textWaiter.wait_for(0ms) != std::future_status::ready) &&
         std::chrono::steady_clock::now() < deadline) {
    idle();
  }
  EXPECT_EQ(numberWaiter.get(), kErrScriptNameEmpty);
  EXPECT_EQ(textWaiter.get(), kErrScriptNameEmpty);
  EXPECT_TRUE(host.startedScripts().empty());
}

TEST_F(ScheduledScripts, AFailedStartLeavesTheRestForTheNextIdleCall) {
  EXPECT_EQ(ScheduleScript(text("Sol.fmp12"), text("OnData"), fmx::FixPt(1), false), 0);
  EXPECT_EQ(ScheduleScript(text("Sol.fmp12"), text("Missing"), fmx::FixPt(2), false), 0);
  EXPECT_EQ(ScheduleScript(text("Sol.fmp12"), text("OnData"), fmx::FixPt(3), false), 0);
  EXPECT_NE(idle(), 0);
  EXPECT_EQ(startedParameters(), std::vector<std::string>{"1"});
  EXPECT_EQ(scheduledScriptCount(), 1u);
  EXPECT_TRUE(isScriptRunning());
  EXPECT_EQ(idle(), 0);
  EXPECT_EQ(startedParameters(), (std::vector<std::string>{"1", "3"}));
  EXPECT_TRUE(isScriptRunning());
  EXPECT_EQ(idle(), 0);
  EXPECT_FALSE(isScriptRunning());
}

TEST_F(ScheduledScripts, ShutdownReleasesWaitersAndDropsRequests) {
  auto waiter = std::async(std::launch::async, [] {
    return ScheduleScript(text("Sol.fmp12"), text("OnData"), fmx::FixPt(7), true);
  });
  waitForQueued(1);
  EXPECT_EQ(waiter.wait_for(20ms), std::future_status::timeout);
  stopScheduling();
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiter.get(), 0);
  EXPECT_TRUE(isShuttingDown());

  // A request made during shutdown returns at once and never runs.
  EXPECT_EQ(ScheduleScript(text("Sol.fmp12"), text("OnData"), fmx::FixPt(8), true), 0);
  EXPECT_EQ(ScheduleScript(text("Sol.fmp12"), text("OnData"), std::string("t"), fmx::Text::kUtf8),
            0);
  EXPECT_EQ(idle(), 0);
  EXPECT_TRUE(host.startedScripts().empty());
}

TEST_F(ScheduledScripts, ACancelledWaitEndsWithoutTheOthers) {
  ScriptWaitCancel cancel;
  auto cancelled = std::async(std::launch::async, [&cancel] {
    return ScheduleScript(text("Sol.fmp12"), text("OnData"), fmx::FixPt(1), true, &cancel);
  });
  waitForQueued(1);
  auto other = std::async(std::launch::async, [] {
    return ScheduleScript(text("Sol.fmp12"), text("OnData"), fmx::FixPt(2), true);
  });
  waitForQueued(2);
  cancelScriptWait(cancel);
  ASSERT_EQ(cancelled.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(other.wait_for(20ms), std::future_status::timeout);
  idle();
  idle();
  ASSERT_EQ(other.wait_for(10s), std::future_status::ready);
}

TEST_F(ScheduledScripts, HostTasksRunOnTheHostsThreadAtItsIdleCall) {
  const auto hostThread = std::this_thread::get_id();
  std::atomic<bool> ranOnHost{false};
  auto waiter = std::async(std::launch::async, [&] {
    return RunOnHostThread([&] { ranOnHost = std::this_thread::get_id() == hostThread; });
  });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (hostTaskCount() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(hostTaskCount(), 1u);
  EXPECT_EQ(waiter.wait_for(20ms), std::future_status::timeout);
  idle();
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(waiter.get());
  EXPECT_TRUE(ranOnHost);
  EXPECT_EQ(hostTaskCount(), 0u);
}

TEST_F(ScheduledScripts, AHostTaskGivenUpNeverRuns) {
  for (const bool byShutdown : {false, true}) {
    SCOPED_TRACE(byShutdown ? "shutdown" : "cancelled");
    startScheduling();
    ScriptWaitCancel cancel;
    std::atomic<bool> ran{false};
    auto waiter = std::async(std::launch::async, [&] {
      return RunOnHostThread([&] { ran = true; }, &cancel);
    });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (hostTaskCount() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(hostTaskCount(), 1u);
    if (byShutdown) {
      stopScheduling();
    } else {
      cancelScriptWait(cancel);
    }
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(waiter.get());
    idle();
    EXPECT_FALSE(ran);
    // Once given up, a new task is refused at once.
    EXPECT_FALSE(RunOnHostThread([&] { ran = true; }, &cancel));
    EXPECT_FALSE(ran);
  }
}

TEST_F(ScheduledScripts, NothingRunsWithoutAHost) {
  gFMX_ExternCallPtr = nullptr;
  EXPECT_EQ(ScheduleScript(text("Sol.fmp12"), text("OnData"), fmx::FixPt(1), false), 0);
  EXPECT_NE(RunScheduledScript(), 0);
  EXPECT_EQ(scheduledScriptCount(), 0u);
}

}  // namespace
}  // namespace halyon
