#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dispatch/Clock.h"
#include "dispatch/SerialQueue.h"

using dispatch::ManualClock;
using dispatch::SerialQueue;
using dispatch::Time;

namespace {

Time seconds(double s) {
  return dispatch::secondsToDuration(s);
}

TEST(SerialQueue, RunsBlocksOneAtATimeInSubmissionOrder) {
  SerialQueue queue("test.order");
  std::vector<int> order;  // touched only on the queue
  std::atomic<int> running{0};
  bool overlapped = false;
  for (int i = 0; i < 200; ++i) {
    queue.async([&, i] {
      if (running.fetch_add(1) != 0) overlapped = true;
      order.push_back(i);
      running.fetch_sub(1);
    });
  }
  const auto seen = queue.sync([&] { return order; });
  ASSERT_EQ(seen.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_FALSE(queue.sync([&] { return overlapped; }));
}

TEST(SerialQueue, SyncReturnsTheBlocksValueAndRunsOnTheQueue) {
  SerialQueue queue("test.sync");
  EXPECT_EQ(queue.sync([] { return std::string("done"); }), "done");
  EXPECT_TRUE(queue.sync([&] { return queue.isCurrent(); }));
  EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueueDeathTest, SyncFromTheQueuesOwnThreadAbortsWithAMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        SerialQueue queue("test.self");
        queue.sync([&] { queue.sync([] {}); });
      },
      "sync on queue \"test.self\" from its own thread would deadlock");
}

TEST(SerialQueue, DelayedBlocksWaitForTheirDeadlineThenRunInDeadlineOrder) {
  ManualClock clock;
  SerialQueue queue("test.delayed", clock);
  std::vector<std::string> ran;
  queue.asyncAfter(seconds(3), [&] { ran.push_back("3s"); });
  queue.asyncAfter(seconds(1), [&] { ran.push_back("1s"); });
  queue.asyncAfter(seconds(2), [&] { ran.push_back("2s"); });
  queue.asyncAfter(seconds(1), [&] { ran.push_back("1s again"); });

  clock.advanceSeconds(0.5);
  EXPECT_TRUE(queue.sync([&] { return ran.empty(); }));

  clock.advanceSeconds(1.5);  // now 2 s: three blocks are due, the 3 s one is not
  EXPECT_EQ(queue.sync([&] { return ran; }), (std::vector<std::string>{"1s", "1s again", "2s"}));

  clock.advanceSeconds(1.0);
  EXPECT_EQ(queue.sync([&] { return ran.size(); }), 4u);
}

TEST(SerialQueue, CancelledDelayedBlockNeverRuns) {
  ManualClock clock;
  SerialQueue queue("test.cancel", clock);
  bool ran = false;
  const auto id = queue.asyncAfter(seconds(1), [&] { ran = true; });
  EXPECT_TRUE(queue.cancel(id));
  EXPECT_FALSE(queue.cancel(id));
  clock.advanceSeconds(5);
  EXPECT_FALSE(queue.sync([&] { return ran; }));
}

TEST(SerialQueue, ForeverDelayedBlockIsDroppedAtDestruction) {
  ManualClock clock;
  std::atomic<bool> ran{false};
  {
    SerialQueue queue("test.forever", clock);
    queue.asyncAfter(dispatch::kForever, [&] { ran = true; });
    clock.advanceSeconds(1e9);
  }
  EXPECT_FALSE(ran);
}

TEST(SerialQueue, DelayedBlockOnTheSystemClockRuns) {
  SerialQueue queue("test.system");
  std::mutex m;
  std::condition_variable cv;
  bool ran = false;
  queue.asyncAfter(dispatch::deadlineAfter(dispatch::systemClock().now(), 0.02), [&] {
    std::lock_guard lock(m);
    ran = true;
    cv.notify_all();
  });
  std::unique_lock lock(m);
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return ran; }));
}

TEST(SerialQueue, ABlockThatThrowsDoesNotStopTheQueue) {
  SerialQueue queue("test.throw");
  queue.async([] { throw std::runtime_error("boom"); });
  EXPECT_EQ(queue.sync([] { return 7; }), 7);
}

}  // namespace
