/*
 * Checks the script queue's capacity, pacing and parameter formatting on a manual clock. Requests
 * go in through scheduleScript or an FMScript, and drain() is called before counting what waits.
 * dequeueScriptIfTime() then hands out one request per call, oldest first, and only once 0.1 s has
 * passed since the last take or since the queue was created. Overflow goes to the system log and
 * format errors go to the separate out sink, so each test can check them apart.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ble_engine/scripts/FMScript.h"
#include "ble_engine/scripts/ScriptScheduler.h"
#include "dispatch/Clock.h"
#include "log/LineSink.h"

using ble::FMScript;
using ble::ScriptScheduler;

namespace {

class ScriptSchedulerTest : public ::testing::Test {
 protected:
  // Time moves only when a test advances it, so every interval check here is exact.
  dispatch::ManualClock clock;
  logging::CaptureSink systemLog;
  logging::CaptureSink out;
  ScriptScheduler scheduler{clock, systemLog};

  // Takes the next request after moving past the minimum interval.
  std::optional<ble::FileMakerScript> takeAfterGap() {
    // 0.1 s is the smallest step that lets a take through; the pacing test shows that 0.099 s is
    // refused.
    clock.advanceSeconds(0.1);
    return scheduler.dequeueScriptIfTime();
  }
};

TEST_F(ScriptSchedulerTest, ConcurrentBurstKeeps101AndDropsTheRest) {
  std::vector<std::thread> producers;
  producers.reserve(4);
  // Four producers of 30 requests each offer 120 at once. With room for 101, exactly 19 must be
  // dropped, whatever the interleaving.
  for (int t = 0; t < 4; ++t) {
    producers.emplace_back([&, t] {
      for (int i = 0; i < 30; ++i) {
        scheduler.scheduleScript("s", "f", std::to_string(t) + ":" + std::to_string(i));
      }
    });
  }
  for (auto& p : producers) p.join();
  scheduler.drain();
  EXPECT_EQ(scheduler.waitingCount(), 101u);
  std::size_t overflowLines = 0;
  for (const auto& line : systemLog.lines()) {
    // Each dropped request adds exactly one line, and nothing else is logged.
    EXPECT_EQ(line, "ScriptScheduler: Queue overflow error");
    ++overflowLines;
  }
  EXPECT_EQ(overflowLines, 120u - 101u);
}

TEST_F(ScriptSchedulerTest, AfterOneTakeOneMoreFits) {
  for (int i = 0; i < 102; ++i) scheduler.scheduleScript("s", "f", std::to_string(i));
  scheduler.drain();
  EXPECT_EQ(scheduler.waitingCount(), 101u);
  EXPECT_EQ(systemLog.lines().size(), 1u);
  // Taking one request frees a slot, so the late request is kept without a second overflow line.
  ASSERT_TRUE(takeAfterGap().has_value());
  scheduler.scheduleScript("s", "f", "late");
  scheduler.drain();
  EXPECT_EQ(scheduler.waitingCount(), 101u);
  EXPECT_EQ(systemLog.lines().size(), 1u);
}

TEST_F(ScriptSchedulerTest, TakesInArrivalOrderAtMostEveryTenthOfASecond) {
  scheduler.scheduleScript("first", "File", "p1");
  scheduler.scheduleScript("second", "File", "p2");
  scheduler.scheduleScript("third", "File", "p3");

  // Too soon after the queue's first use.
  EXPECT_FALSE(scheduler.dequeueScriptIfTime().has_value());
  // Trace: nothing is due at 0 s or at 0.099 s. At 0.1 s the oldest request comes out with all
  // three fields intact.
  clock.advanceSeconds(0.099);
  EXPECT_FALSE(scheduler.dequeueScriptIfTime().has_value());
  clock.advanceSeconds(0.001);
  auto first = scheduler.dequeueScriptIfTime();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->script_name, "first");
  EXPECT_EQ(first->file_name, "File");
  EXPECT_EQ(first->script_parameters, "p1");

  // The gap runs from the last take; early calls do not move it.
  clock.advanceSeconds(0.05);
  // At 0.15 s, only 0.05 s after the take, the call is refused. At 0.2 s the second request comes
  // out.
  EXPECT_FALSE(scheduler.dequeueScriptIfTime().has_value());
  clock.advanceSeconds(0.05);
  EXPECT_EQ(scheduler.dequeueScriptIfTime()->script_name, "second");
  EXPECT_EQ(takeAfterGap()->script_name, "third");
  // After the third take the queue is empty, so even a call that is due answers none.
  EXPECT_FALSE(takeAfterGap().has_value());
}

TEST_F(ScriptSchedulerTest, EmptyQueueAnswersNone) {
  clock.advanceSeconds(10);
  EXPECT_FALSE(scheduler.dequeueScriptIfTime().has_value());
}

TEST_F(ScriptSchedulerTest, ScriptWithAValueAppendsItInItsFormat) {
  const auto hexScript = FMScript::make("OnNotify", "Sol", "hex", scheduler, out);
  ASSERT_TRUE(hexScript.has_value());
  // The hex value is appended after a carriage return as lowercase digits, so {0x01, 0xAB} becomes
  // 01ab.
  hexScript->schedule("DEV\r180D\r2A37", ble::Bytes{0x01, 0xAB});
  const auto taken = takeAfterGap();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->script_name, "OnNotify");
  EXPECT_EQ(taken->file_name, "Sol");
  EXPECT_EQ(taken->script_parameters, "DEV\r180D\r2A37\r01ab");
}

TEST_F(ScriptSchedulerTest, ValueTheFormatCannotShowQueuesNothing) {
  const auto script = FMScript::make("OnByte", "Sol", "uint8", scheduler, out);
  // uint8 needs exactly one byte, so two bytes queue nothing. The out lines are checked in the
  // order in which the two problems occur.
  script->schedule("DEV", ble::Bytes{0x01, 0x02});
  const auto unknownFormat = FMScript::make("OnAny", "Sol", "xyz", scheduler, out);
  unknownFormat->schedule("DEV", ble::Bytes{0x01});
  scheduler.drain();
  EXPECT_EQ(scheduler.waitingCount(), 0u);
  EXPECT_EQ(out.lines(), (std::vector<std::string>{"ScriptError: Data must be 1 byte long",
                                                   "ScriptError: Unknown format type"}));
}

TEST_F(ScriptSchedulerTest, EmptyScriptNameMakesNoScript) {
  // Only an empty script name is refused; a single space and an empty file name are kept as given.
  EXPECT_FALSE(FMScript::make("", "Sol", "hex", scheduler, out).has_value());
  const auto spaced = FMScript::make(" ", "", "hex", scheduler, out);
  ASSERT_TRUE(spaced.has_value());
  EXPECT_EQ(spaced->sName, " ");
  EXPECT_EQ(spaced->fName, "");
}

}  // namespace
