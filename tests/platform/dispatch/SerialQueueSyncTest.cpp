// sync on a queue that has nothing to run takes the queue for its caller and runs the block on
// the caller's thread. These check that this keeps the queue's promises: one block at a time,
// submission and due order, and a queue that works on once the holder is done.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "dispatch/Clock.h"
#include "dispatch/SerialQueue.h"

using dispatch::ManualClock;
using dispatch::SerialQueue;

namespace {

constexpr auto kPatience = std::chrono::seconds(10);

// Blocks of several threads, sync and async mixed, touch plain (unsynchronised) state: any two
// that overlap are a data race (seen by ThreadSanitizer) and show in `inside`. Each thread's
// sync also finds all of that thread's earlier async blocks done.
TEST(SerialQueueSync, MixedSyncAndAsyncFromManyThreadsRunOneAtATimeInOrder) {
  SerialQueue queue("test.mixed");
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  int inside = 0;
  bool overlapped = false;
  long total = 0;
  std::vector<int> doneOf(kThreads, 0);
  std::vector<std::string> failures(kThreads);
  const auto enter = [&] {
    if (++inside != 1) overlapped = true;
  };

  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 1; round <= kRounds; ++round) {
        queue.async([&, t, round] {
          enter();
          ++total;
          doneOf[t] = round;
          --inside;
        });
        const int seen = queue.sync([&, t] {
          enter();
          ++total;
          const int done = doneOf[t];
          --inside;
          return done;
        });
        if (seen != round && failures[t].empty())
          failures[t] = "round " + std::to_string(round) + " saw " + std::to_string(seen);
      }
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(queue.sync([&] { return total; }), 2L * kThreads * kRounds);
  EXPECT_FALSE(queue.sync([&] { return overlapped; }));
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
}

TEST(SerialQueueSync, TheCallerIsOnTheQueueWhileItsBlockRunsAndNestsWithOtherQueues) {
  SerialQueue outer("test.outer");
  SerialQueue inner("test.inner");
  const auto [outerHere, innerHere, bothInside] = outer.sync([&] {
    const bool both = inner.sync([&] { return outer.isCurrent() && inner.isCurrent(); });
    return std::tuple{outer.isCurrent(), inner.isCurrent(), both};
  });
  EXPECT_TRUE(outerHere);
  EXPECT_FALSE(innerHere) << "the inner queue was let go when its block ended";
  EXPECT_TRUE(bothInside);
  EXPECT_FALSE(outer.isCurrent());
  EXPECT_FALSE(inner.isCurrent());
}

// Work that arrives while a caller holds the queue waits for the caller, then runs.
TEST(SerialQueueSync, BlocksSubmittedDuringAHoldingRunAfterItInOrder) {
  SerialQueue queue("test.held");
  std::vector<std::string> ran;
  queue.sync([&] {
    ran.push_back("holder");
    queue.async([&] { ran.push_back("own async"); });
    std::thread([&] { queue.async([&] { ran.push_back("other thread's async"); }); }).join();
    ran.push_back("holder again");
  });
  EXPECT_EQ(queue.sync([&] { return ran; }),
            (std::vector<std::string>{"holder", "holder again", "own async",
                                      "other thread's async"}));
}

TEST(SerialQueueSync, ADelayedBlockThatFellDueDuringAHoldingRunsAfterIt) {
  ManualClock clock;
  std::promise<void> ran;  // outlives the queue, which may run the block as it ends
  SerialQueue queue("test.due", clock);
  queue.asyncAfter(dispatch::secondsToDuration(1), [&] { ran.set_value(); });
  queue.sync([&] { clock.advanceSeconds(2); });
  EXPECT_EQ(ran.get_future().wait_for(kPatience), std::future_status::ready);
}

// A delayed block that is due goes before a sync submitted after its deadline, whether or not
// the queue's thread has started it yet.
TEST(SerialQueueSync, ASyncWaitsBehindADueDelayedBlock) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    ManualClock clock;
    SerialQueue queue("test.behind", clock);
    std::vector<std::string> ran;
    queue.asyncAfter(dispatch::secondsToDuration(1), [&] { ran.push_back("delayed"); });
    clock.advanceSeconds(1);
    queue.sync([&] { ran.push_back("sync"); });
    ASSERT_EQ(queue.sync([&] { return ran; }), (std::vector<std::string>{"delayed", "sync"}));
  }
}

TEST(SerialQueueSync, AThrowingBlockLetsTheQueueGo) {
  std::promise<void> ran;
  SerialQueue queue("test.throwing");
  EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
  EXPECT_FALSE(queue.isCurrent());
  queue.async([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(queue.sync([] { return 7; }), 7);
}

}  // namespace
