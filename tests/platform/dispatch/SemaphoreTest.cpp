/*
 * Tests Semaphore waits against a ManualClock, whose deadlines pass only when the test advances
 * it, and against the system clock. A signal given before a wait is kept and taken by the next
 * wait. waitUntil returns true when signalled and false when the deadline passes, including one
 * already in the past.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "dispatch/Clock.h"
#include "dispatch/Semaphore.h"

using dispatch::ManualClock;
using dispatch::Semaphore;

namespace {

TEST(Semaphore, SignalBeforeWaitIsKept) {
  ManualClock clock;
  Semaphore semaphore(clock);
  semaphore.signal();
  // The deadline is already due, but the stored signal still makes the wait succeed.
  EXPECT_TRUE(semaphore.waitUntil(clock.now()));
  // The wait took the only signal.
  EXPECT_FALSE(semaphore.tryWait());
}

TEST(Semaphore, WaiterWakesWhenTheManualClockPassesItsDeadline) {
  ManualClock clock;
  Semaphore semaphore(clock);
  auto waiter = std::async(std::launch::async, [&] {
    return semaphore.waitUntil(dispatch::deadlineAfter(clock.now(), 3.0));
  });
  // Two of the three seconds: the waiter must still be blocked.
  clock.advanceSeconds(2.0);
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // Keep advancing until the waiter has seen it: it may register after an early advance.
  while (waiter.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    clock.advanceSeconds(1.0);
  }
  // False means the deadline passed without a signal.
  EXPECT_FALSE(waiter.get());
}

TEST(Semaphore, SignalWakesAWaiterWithoutDeadline) {
  ManualClock clock;
  Semaphore semaphore(clock);
  auto waiter =
      std::async(std::launch::async, [&] { return semaphore.waitUntil(dispatch::kForever); });
  // A kForever deadline never passes, however far the clock moves.
  clock.advanceSeconds(1e6);
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  semaphore.signal();
  EXPECT_TRUE(waiter.get());
}

TEST(Semaphore, SystemClockWaitTimesOut) {
  Semaphore semaphore(dispatch::systemClock());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(semaphore.waitUntil(dispatch::deadlineAfter(dispatch::systemClock().now(), 0.05)));
  // 5 ms of slack below the 50 ms deadline allows for clock granularity.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
}

TEST(Semaphore, PastDeadlineAnswersAtOnce) {
  Semaphore semaphore(dispatch::systemClock());
  // A deadline one second in the past returns false without waiting.
  EXPECT_FALSE(semaphore.waitUntil(dispatch::deadlineAfter(dispatch::systemClock().now(), -1.0)));
}

}  // namespace
