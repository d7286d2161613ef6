// The runner of queued event scripts, over a real script queue on a manual clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ble_engine/scripts/ScriptScheduler.h"
#include "ble_plugin_ios/ScriptRunner.h"
#include "dispatch/Clock.h"
#include "log/LineSink.h"

namespace hble::ios {
namespace {

// One call to the start callback, recorded as it was received and compared field by field.
struct Start {
  std::string file;
  std::string script;
  std::string parameter;
  bool operator==(const Start&) const = default;
};

class ScriptRunner : public ::testing::Test {
 protected:
  // Starts record what they were given and answer the next of `answers` (0 once they run out).
  void perform() {
    // Each performScheduledScripts call hands the callback at most one due record from the queue.
    // The callback's return value is the result of the start, and a nonzero result is logged as an
    // error.
    performScheduledScripts(scheduler, log, [this](const std::string& file,
                                                   const std::string& script,
                                                   const std::string& parameter) {
      starts.push_back({file, script, parameter});
      // Once answers run out, starts succeed with 0, so the default case logs no error line.
      const std::int64_t answer = answered < answers.size() ? answers[answered] : 0;
      ++answered;
      return answer;
    });
  }

  void schedule(const std::string& script, const std::string& parameter) {
    scheduler.scheduleScript(script, "Sol.fmp12", parameter);
    // drain() runs after each scheduling so the record is already waiting before the test moves
    // the clock.
    scheduler.drain();
  }

  dispatch::ManualClock clock;
  logging::CaptureSink log;
  ble::ScriptScheduler scheduler{clock, log};
  std::vector<std::int64_t> answers;
  std::size_t answered = 0;
  std::vector<Start> starts;
};

TEST_F(ScriptRunner, AnEmptyQueueStartsNothingAndSaysNothing) {
  clock.advanceSeconds(1);
  perform();
  EXPECT_TRUE(starts.empty());
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(ScriptRunner, OneScriptPerCallAndPerTenthOfASecond) {
  schedule("Found", "A");
  schedule("Found", "B");
  // The queue's interval runs from its creation too.
  perform();
  EXPECT_TRUE(starts.empty());
  clock.advanceSeconds(0.1);
  perform();
  // A second call at the same instant starts nothing, so only A has started.
  perform();
  ASSERT_EQ(starts, (std::vector<Start>{{"Sol.fmp12", "Found", "A"}}));
  clock.advanceSeconds(0.05);
  // 0.05 s after A's start is too soon. At 0.1 s, B starts.
  perform();
  EXPECT_EQ(starts.size(), 1u);
  clock.advanceSeconds(0.05);
  perform();
  EXPECT_EQ(starts, (std::vector<Start>{{"Sol.fmp12", "Found", "A"}, {"Sol.fmp12", "Found", "B"}}));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"ScriptScheduler: Performing a script Found",
                                                   "ScriptScheduler: Performing a script Found"}));
}

TEST_F(ScriptRunner, TheRecordReachesTheHostUnchanged) {
  // The parameter holds carriage returns and an embedded NUL. It is built with an explicit length
  // of 3 so the NUL is kept, and it must arrive byte for byte.
  const std::string parameter = std::string("0A1B2C3D-0000-4000-8000-000000000001") + "\r180D\r2A37\r" + std::string("a\0b", 3);
  scheduler.scheduleScript("Notified Ü", "Other File.fmp12", parameter);
  scheduler.drain();
  clock.advanceSeconds(0.1);
  perform();
  EXPECT_EQ(starts, (std::vector<Start>{{"Other File.fmp12", "Notified Ü", parameter}}));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"ScriptScheduler: Performing a script Notified Ü"});
}

TEST_F(ScriptRunner, ARefusedStartIsLoggedAndTheNextRecordStartsLater) {
  // Answers 3 and -7 refuse the first two starts, and the third start gets the default of 0.
  answers = {3, -7};
  schedule("Gone", "1");
  schedule("Gone", "2");
  schedule("Found", "3");
  for (int call = 0; call < 3; ++call) {
    clock.advanceSeconds(0.1);
    perform();
    // A refused record is not queued again: each call takes the next one.
    EXPECT_EQ(starts.size(), static_cast<std::size_t>(call + 1));
  }
  EXPECT_EQ(starts.back(), (Start{"Sol.fmp12", "Found", "3"}));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "ScriptScheduler: Performing a script Gone",
                             "ScriptScheduler: Script call ended with error 3",
                             "ScriptScheduler: Performing a script Gone",
                             "ScriptScheduler: Script call ended with error -7",
                             "ScriptScheduler: Performing a script Found",
                         }));
  // A full second later nothing starts again, which shows that no refused record was put back.
  clock.advanceSeconds(1);
  perform();
  EXPECT_EQ(starts.size(), 3u);
}

}  // namespace
}  // namespace hble::ios
