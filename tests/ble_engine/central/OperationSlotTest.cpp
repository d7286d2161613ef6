/*
 * Tests ble::OperationSlot, which tracks the one pending request of a kind, together with
 * ble::runBlocking, which issues a request, waits for its completion or its deadline and turns the
 * slot's Ending into a Status. The queue and the slot share one ManualClock, so a deadline passes
 * only when a test advances the clock. call() runs runBlocking on another thread and fulfils
 * `issued` from inside the issue step. A test must wait on that future before completing or
 * advancing, or its completion or clock move could come before the request exists. complete() and
 * awaits() reach the slot through queue.sync, as the hand-driven tests do with start and collect.
 */
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>

#include "ble_engine/central/OperationSlot.h"
#include "dispatch/Clock.h"
#include "dispatch/SerialQueue.h"

namespace {

using Slot = ble::OperationSlot<int, std::string>;
using dispatch::Time;

class OperationSlotTest : public ::testing::Test {
 protected:
  dispatch::ManualClock clock;
  dispatch::SerialQueue queue{"test.queue", clock};
  Slot slot{clock};

  // One blocking call for `target` that reports on `issued` once its request is out.
  std::future<ble::Status> call(int target, double timeout, std::promise<void>& issued,
                                bool waits = true) {
    // The deadline is taken when call() runs, before the thread starts, so advancing the clock by
    // exactly `timeout` reaches it: timeout 2.0 at time t gives t+2, and advanceSeconds(2.0) lands
    // on it.
    const Time deadline = dispatch::deadlineAfter(clock.now(), timeout);
    return std::async(std::launch::async, [this, target, deadline, waits, &issued] {
      return ble::runBlocking(
          queue, slot, deadline, waits,
          [&]() -> ble::Result<Slot::Ticket, ble::Status> {
            Slot::Ticket request = slot.start(target);
            issued.set_value();
            return request;
          },
          [](const Slot::Ending& ending) {
            // Timeout is checked first, so a timed-out ending reports -100 even if it also carries
            // an error; otherwise an error becomes -16 with its message.
            if (ending.timedOut) return ble::Status::error(-100);
            if (ending.error) return ble::Status::error(-16, *ending.error);
            return ble::Status::ok();
          });
    });
  }

  bool complete(int target, std::optional<std::string> error = std::nullopt) {
    return queue.sync([&] { return slot.complete(target, error); });
  }
  bool awaits(int target) {
    return queue.sync([&] { return slot.awaits(target); });
  }
};

TEST_F(OperationSlotTest, CompletionBeforeTheDeadlineAnswersItsOutcome) {
  std::promise<void> issued;
  auto result = call(7, 3.0, issued);
  issued.get_future().wait();
  EXPECT_FALSE(complete(8));  // another object's completion is not ours
  EXPECT_TRUE(complete(7, "Boom"));
  const ble::Status status = result.get();
  EXPECT_EQ(status.code, -16);
  EXPECT_EQ(status.message, "Boom");
}

TEST_F(OperationSlotTest, TimeoutIgnoresTheLateCompletion) {
  std::promise<void> issued;
  auto result = call(7, 2.0, issued);
  issued.get_future().wait();
  // The clock reaches the deadline exactly, so the call ends with -100 and the slot stops awaiting
  // 7, which is why the late complete() returns false.
  clock.advanceSeconds(2.0);
  EXPECT_EQ(result.get().code, -100);
  EXPECT_FALSE(awaits(7));
  EXPECT_FALSE(complete(7));
}

TEST_F(OperationSlotTest, CompletionExactlyAtTheDeadlineCounts) {
  std::promise<void> issued;
  const Time deadline = dispatch::deadlineAfter(clock.now(), 2.0);
  auto result = call(7, 2.0, issued);
  issued.get_future().wait();
  // The completion is queued for the deadline itself, so it and the timeout fall due at the same
  // instant; the test expects the completion to win.
  queue.asyncAfter(deadline, [this] { slot.complete(7, std::nullopt); });
  clock.advanceSeconds(2.0);
  EXPECT_TRUE(result.get().isOk());
}

TEST_F(OperationSlotTest, CompletionBetweenDeadlineAndCollectIsOneOutcome) {
  // The steps by hand, in the order that a race would give them.
  Slot::Ticket request = queue.sync([&] { return slot.start(7); });
  Slot::wait(request, clock.now());  // the deadline has passed
  EXPECT_TRUE(complete(7));          // the answer lands before the collect step
  // The answer landed before collect, so collect reports success and not a timeout, even though
  // the wait already ran out.
  const Slot::Ending ending = queue.sync([&] { return slot.collect(request); });
  EXPECT_FALSE(ending.timedOut);
  EXPECT_FALSE(ending.error.has_value());
}

TEST_F(OperationSlotTest, ATimedOutRequestLeavesNoSignalForTheNext) {
  // First request: its answer comes while nobody waits (a call that did not wait).
  queue.sync([&] { slot.start(7); });
  // complete() matches a started request even with no caller waiting, and consumes it.
  EXPECT_TRUE(complete(7));
  // The next request of the kind must wait for its own answer.
  std::promise<void> issued;
  // The earlier answer was already consumed, so this call gets nothing and times out after 1 s.
  auto result = call(7, 1.0, issued);
  issued.get_future().wait();
  clock.advanceSeconds(1.0);
  EXPECT_EQ(result.get().code, -100);

  // And a request that timed out: its late answer is ignored, the next one waits again.
  std::promise<void> issuedAgain;
  auto again = call(7, 1.0, issuedAgain);
  issuedAgain.get_future().wait();
  clock.advanceSeconds(1.0);
  EXPECT_EQ(again.get().code, -100);
  EXPECT_FALSE(complete(7));
  std::promise<void> issuedLast;
  auto last = call(7, 1.0, issuedLast);
  issuedLast.get_future().wait();
  clock.advanceSeconds(1.0);
  EXPECT_EQ(last.get().code, -100);
}

TEST_F(OperationSlotTest, ANewerCallerTakesOverAndTheOlderEndsAtOnce) {
  std::promise<void> firstIssued;
  // A deadline 1e9 seconds away is never reached here, so the -100 below can only come from the
  // second call taking over.
  auto first = call(1, 1e9, firstIssued);
  firstIssued.get_future().wait();

  // The second caller issues at once; the first is given up without the clock moving.
  std::promise<void> secondIssued;
  auto second = call(2, 1e9, secondIssued);
  secondIssued.get_future().wait();
  EXPECT_EQ(first.get().code, -100);

  // The first's answer finds nothing; the second ends with its own answer.
  EXPECT_FALSE(awaits(1));
  EXPECT_FALSE(complete(1));
  EXPECT_TRUE(awaits(2));
  EXPECT_TRUE(complete(2, "Boom"));
  EXPECT_EQ(second.get().message, "Boom");
}

TEST_F(OperationSlotTest, AGivenUpRequestIsWithdrawnOnce) {
  int withdrawn = 0;
  // The second argument of start runs when the request is given up; here it only counts calls.
  Slot::Ticket first = queue.sync([&] { return slot.start(1, [&withdrawn] { ++withdrawn; }); });
  EXPECT_EQ(withdrawn, 0);
  Slot::Ticket second = queue.sync([&] { return slot.start(2); });
  // Starting 2 while 1 is still pending gives 1 up and runs its callback once.
  EXPECT_EQ(withdrawn, 1);
  // The given-up ticket collects as timed out.
  EXPECT_TRUE(queue.sync([&] { return slot.collect(first); }).timedOut);
  // A request that completed is not withdrawn when the next one starts.
  Slot::Ticket third = queue.sync([&] { return slot.start(3, [&withdrawn] { ++withdrawn; }); });
  EXPECT_TRUE(complete(3));
  queue.sync([&] { slot.start(4); });
  EXPECT_EQ(withdrawn, 1);
  // Request 3 completed before 4 started, so it was not given up and collects without a timeout.
  EXPECT_FALSE(queue.sync([&] { return slot.collect(third); }).timedOut);
}

TEST_F(OperationSlotTest, ClosingEndsTheWaitingRequestAndRefusesLaterOnes) {
  int withdrawn = 0;
  std::promise<void> issued;
  const Time deadline = dispatch::kForever;
  auto waiting = std::async(std::launch::async, [&] {
    return ble::runBlocking(
        queue, slot, deadline, true,
        [&]() -> ble::Result<Slot::Ticket, ble::Status> {
          Slot::Ticket request = slot.start(7, [&withdrawn] { ++withdrawn; });
          issued.set_value();
          return request;
        },
        [](const Slot::Ending& ending) {
          return ending.timedOut ? ble::Status::error(-100) : ble::Status::ok();
        });
  });
  issued.get_future().wait();
  // close() ends the waiting call as timed out and runs its callback, even with a deadline of
  // kForever.
  queue.sync([&] { slot.close(); });
  EXPECT_EQ(waiting.get().code, -100);
  EXPECT_EQ(withdrawn, 1);

  // A later call is not issued at all.
  bool laterIssued = false;
  // Runs on the test thread; after close() runBlocking answers -100 without calling the issue
  // step.
  const ble::Status later = ble::runBlocking(
      queue, slot, dispatch::kForever, true,
      [&]() -> ble::Result<Slot::Ticket, ble::Status> {
        laterIssued = true;
        return slot.start(8);
      },
      [](const Slot::Ending&) { return ble::Status::ok(); });
  EXPECT_EQ(later.code, -100);
  EXPECT_FALSE(laterIssued);
}

TEST_F(OperationSlotTest, CallThatDoesNotWaitLeavesItsRequestPending) {
  std::promise<void> issued;
  // With waits false the call returns ok at once and leaves request 7 pending for a later
  // completion.
  auto result = call(7, 0.0, issued, /*waits=*/false);
  EXPECT_TRUE(result.get().isOk());
  EXPECT_TRUE(awaits(7));
  EXPECT_TRUE(complete(7));
  EXPECT_FALSE(awaits(7));
}

TEST_F(OperationSlotTest, ZeroAndNegativeTimeoutsStillCollect) {
  for (double timeout : {0.0, -1.0}) {
    SCOPED_TRACE(::testing::Message() << "timeout " << timeout);
    std::promise<void> issued;
    // A zero or negative timeout puts the deadline at or before now, so the call collects at once
    // with -100, without the clock moving and without waiting on `issued`.
    auto result = call(7, timeout, issued);
    EXPECT_EQ(result.get().code, -100);
    EXPECT_FALSE(awaits(7));
  }
}

TEST_F(OperationSlotTest, IssueFailureEndsTheCallAndLeavesNothingPending) {
  // The issue step fails with -30; that status is the call's result, and the slot is left with
  // nothing pending.
  const ble::Status failed = ble::runBlocking(
      queue, slot, dispatch::kForever, true,
      []() -> ble::Result<Slot::Ticket, ble::Status> { return ble::Status::error(-30); },
      [](const Slot::Ending&) { return ble::Status::ok(); });
  EXPECT_EQ(failed.code, -30);
  std::promise<void> issued;
  // The next call issues and completes normally, showing the failed issue left no state behind.
  auto result = call(7, 1.0, issued);
  issued.get_future().wait();
  EXPECT_TRUE(complete(7));
  EXPECT_TRUE(result.get().isOk());
}

}  // namespace
