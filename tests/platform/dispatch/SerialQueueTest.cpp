#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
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

// A manual clock that counts the readings of its time: a block is stamped with the time as it
// is submitted, so a reading shows that another thread's submission has happened. It counts
// once the time is read, so a clock moved on as soon as the count changes cannot change the
// stamp.
class WatchedClock final : public dispatch::Clock {
 public:
  Time now() const override {
    const Time time = manual.now();
    reads.fetch_add(1);
    return time;
  }
  bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Time deadline,
                 const std::function<bool()>& ready) override {
    return manual.waitUntil(lock, cv, deadline, ready);
  }
  void addWaiter(std::mutex& mutex, std::condition_variable& cv) override {
    manual.addWaiter(mutex, cv);
  }
  void removeWaiter(std::mutex& mutex, std::condition_variable& cv) override {
    manual.removeWaiter(mutex, cv);
  }

  ManualClock manual;
  mutable std::atomic<int> reads{0};
};

TEST(SerialQueue, BlocksRunInTheOrderTheyFellDueSoARequestWaitsOnlyForWhatCameBefore) {
  WatchedClock clock;
  SerialQueue queue("test.due", clock);
  std::vector<std::string> ran;  // touched only on the queue
  const auto record = [&](std::string name) {
    return [&ran, name = std::move(name)] { ran.push_back(name); };
  };
  // The queue is held while everything below is submitted and the clock moves, as a queue that
  // falls behind would be.
  std::future<std::size_t> request;
  std::promise<void> entered;
  std::promise<void> release;
  struct Releaser {  // also when an assertion ends the test early
    std::promise<void>* gate;
    ~Releaser() {
      if (gate != nullptr) gate->set_value();
    }
  } releaser{&release};
  queue.async([&] {
    entered.set_value();
    release.get_future().wait();
  });
  entered.get_future().wait();

  queue.asyncAfter(seconds(1), record("due at 1"));
  queue.asyncAfter(seconds(2), record("due at 2"));
  queue.async(record("submitted at 0"));
  clock.manual.advanceSeconds(2);
  queue.asyncAfter(seconds(2), record("due at 2, submitted at 2"));
  queue.asyncAfter(seconds(1), record("deadline 1, submitted at 2"));
  for (int i = 0; i < 1000; ++i) queue.asyncAfter(seconds(3 + i * 0.001), record("later"));

  const int readsBefore = clock.reads.load();
  request = std::async(std::launch::async, [&] {
    return queue.sync([&] {
      ran.push_back("sync at 2");
      return ran.size();
    });
  });
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (clock.reads.load() == readsBefore && std::chrono::steady_clock::now() < limit) {
    std::this_thread::yield();
  }
  ASSERT_GT(clock.reads.load(), readsBefore) << "the sync was never submitted";
  clock.manual.advanceSeconds(3);  // now 5: the later blocks have all fallen due
  queue.async(record("submitted at 5"));
  std::exchange(releaser.gate, nullptr)->set_value();

  // Behind the blocks due before it, ahead of the thousand that fell due after it.
  EXPECT_EQ(request.get(), 6u);
  std::vector<std::string> expected = {"submitted at 0",
                                       "due at 1",
                                       "due at 2",
                                       "due at 2, submitted at 2",
                                       "deadline 1, submitted at 2",
                                       "sync at 2"};
  expected.insert(expected.end(), 1000, "later");
  expected.push_back("submitted at 5");
  EXPECT_EQ(queue.sync([&] { return ran; }), expected);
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
