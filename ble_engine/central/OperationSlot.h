#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "ble_api/Errors.h"
#include "ble_api/Status.h"
#include "dispatch/Clock.h"
#include "dispatch/Semaphore.h"
#include "dispatch/SerialQueue.h"

namespace ble {

// One kind of blocking operation of a role (connect, read, write, subscribe): the request of
// that kind that waits for a platform completion. `Target` identifies the object whose
// completion is awaited (compared with ==); `Error` is what a failed completion carries.
//
// Every request has an identity and a signal of its own, so a request that timed out leaves
// nothing behind for the next one, and a completion counts only for the request pending when
// it arrives. One request per kind is pending: a newer one takes over, and the one it replaces
// ends at once as timed out, so a request the device never answers holds one caller at most.
// Closing the slot ends the pending request the same way and every later one before it is
// issued. The pending request belongs to the role's queue: start, complete, collect and close
// run there; wait runs on the calling thread, off the queue.
template <class Target, class Error>
class OperationSlot {
 public:
  // What to take back from the platform when a request is given up before its completion.
  using Withdraw = std::function<void()>;

  class Request {
   public:
    Request(dispatch::Clock& clock, Target target, Withdraw withdraw)
        : done_(clock), target_(std::move(target)), withdraw_(std::move(withdraw)) {}

   private:
    friend class OperationSlot;
    dispatch::Semaphore done_;
    const Target target_;
    Withdraw withdraw_;
    bool completed_ = false;      // set on the queue
    std::optional<Error> error_;  // set on the queue
  };
  using Ticket = std::shared_ptr<Request>;

  // How one request ended, as its collect step finds it.
  struct Ending {
    bool timedOut = false;       // no completion: the deadline passed, or the request was given up
    std::optional<Error> error;  // the completion's error; absent on success or timeout
  };

  explicit OperationSlot(dispatch::Clock& clock) : clock_(clock) {}
  OperationSlot(const OperationSlot&) = delete;
  OperationSlot& operator=(const OperationSlot&) = delete;

  // On the queue: whether requests are refused because the slot was closed.
  bool closed() const { return closed_; }

  // On the queue: awaits a completion for `target`. A request still pending is given up (see
  // giveUpPending). `withdraw` runs if this request is given up in turn.
  Ticket start(Target target, Withdraw withdraw = {}) {
    giveUpPending();
    pending_ = std::make_shared<Request>(clock_, std::move(target), std::move(withdraw));
    return pending_;
  }

  // On the queue: ends the pending request and refuses every later one.
  void close() {
    closed_ = true;
    giveUpPending();
  }

  // On the queue: whether the pending request awaits `target`.
  bool awaits(const Target& target) const { return pending_ && pending_->target_ == target; }

  // On the queue: the completion of `target`. It ends the pending request when that request
  // awaits `target`, and is ignored otherwise. Returns whether it ended one.
  bool complete(const Target& target, std::optional<Error> error) {
    if (!awaits(target)) return false;
    const Ticket request = std::exchange(pending_, nullptr);
    request->completed_ = true;
    request->error_ = std::move(error);
    request->done_.signal();
    return true;
  }

  // Off the queue: waits for the request's completion until `deadline`, or until it is given
  // up.
  static void wait(const Ticket& request, dispatch::Time deadline) {
    request->done_.waitUntil(deadline);
  }

  // On the queue: how the request ended. A completion that came before this step counts, even
  // after the deadline; otherwise the request is over here, and a completion that comes later
  // finds nothing pending.
  Ending collect(const Ticket& request) {
    if (request->completed_) return Ending{false, request->error_};
    if (pending_ == request) pending_ = nullptr;
    return Ending{true, std::nullopt};
  }

 private:
  // Ends the pending request without a completion: its caller stops waiting and collects a
  // timeout, and what it asked the platform for is withdrawn.
  void giveUpPending() {
    const Ticket request = std::exchange(pending_, nullptr);
    if (!request) return;
    request->done_.signal();
    if (request->withdraw_) request->withdraw_();
  }

  dispatch::Clock& clock_;
  Ticket pending_;
  bool closed_ = false;
};

// The three steps of a blocking operation. `issue` runs on `queue` and answers the request to
// wait for, or the status that ends the call there. When `waits`, the caller then waits off
// the queue until `deadline` and `collect` turns the request's ending into the answer, on the
// queue again; otherwise the call answers success as soon as the request is out. Once the slot
// is closed, the call times out without issuing anything.
template <class Slot, class Issue, class Collect>
auto runBlocking(dispatch::SerialQueue& queue, Slot& slot, dispatch::Time deadline, bool waits,
                 Issue&& issue, Collect&& collect)
    -> std::invoke_result_t<Collect&, typename Slot::Ending> {
  using Answer = std::invoke_result_t<Collect&, typename Slot::Ending>;
  Result<typename Slot::Ticket, Status> issued =
      queue.sync([&]() -> Result<typename Slot::Ticket, Status> {
        if (slot.closed()) return Status::error(Errors::kTimeoutError);
        return issue();
      });
  if (!issued) return Answer(issued.error());
  if (!waits) return Answer(Status::ok());
  const typename Slot::Ticket request = std::move(issued).value();
  Slot::wait(request, deadline);
  return queue.sync([&] { return collect(slot.collect(request)); });
}

}  // namespace ble
