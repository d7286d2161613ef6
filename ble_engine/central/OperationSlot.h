#pragma once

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

// One kind of blocking operation of a role (connect, read, write, subscribe): the request that
// waits for a platform completion, and the turn that lets one caller of the kind at a time
// wait. `Target` identifies the object whose completion is awaited (compared with ==); `Error`
// is what a failed completion carries.
//
// Every request has an identity and a signal of its own, so a request that timed out leaves
// nothing behind for the next one, and a completion counts only for the request pending when
// it arrives. The pending request belongs to the role's queue: start, complete and collect run
// there; takeTurn and wait run on the calling thread, off the queue.
template <class Target, class Error>
class OperationSlot {
 public:
  class Request {
   public:
    Request(dispatch::Clock& clock, Target target) : done_(clock), target_(std::move(target)) {}

   private:
    friend class OperationSlot;
    dispatch::Semaphore done_;
    const Target target_;
    bool completed_ = false;      // set on the queue
    std::optional<Error> error_;  // set on the queue
  };
  using Ticket = std::shared_ptr<Request>;

  // How one request ended, as its collect step finds it.
  struct Ending {
    bool timedOut = false;
    std::optional<Error> error;  // the completion's error; absent on success or timeout
  };

  // The right to issue and wait for one request of this kind; given back when destroyed.
  class Turn {
   public:
    explicit Turn(dispatch::Semaphore& turn) : turn_(&turn) {}
    Turn(Turn&& other) noexcept : turn_(std::exchange(other.turn_, nullptr)) {}
    Turn& operator=(Turn&&) = delete;
    ~Turn() {
      if (turn_ != nullptr) turn_->signal();
    }

   private:
    dispatch::Semaphore* turn_;
  };

  explicit OperationSlot(dispatch::Clock& clock) : clock_(clock), turn_(clock, 1) {}
  OperationSlot(const OperationSlot&) = delete;
  OperationSlot& operator=(const OperationSlot&) = delete;

  // Off the queue: waits until no other caller of this kind is between issue and collect, or
  // until `deadline` (then nothing).
  std::optional<Turn> takeTurn(dispatch::Time deadline) {
    if (!turn_.waitUntil(deadline)) return std::nullopt;
    return Turn(turn_);
  }

  // On the queue: awaits a completion for `target`, in place of any request still pending.
  Ticket start(Target target) {
    pending_ = std::make_shared<Request>(clock_, std::move(target));
    return pending_;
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

  // Off the queue: waits for the request's completion until `deadline`.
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
  dispatch::Clock& clock_;
  dispatch::Semaphore turn_;
  Ticket pending_;
};

// The three steps of a blocking operation. `issue` runs on `queue` and answers the request to
// wait for, or the status that ends the call there. When `waits`, the caller then waits off
// the queue until `deadline` and `collect` turns the request's ending into the answer, on the
// queue again; otherwise the call answers success as soon as the request is out. A caller
// that cannot take its turn by `deadline` times out without issuing anything.
template <class Slot, class Issue, class Collect>
auto runBlocking(dispatch::SerialQueue& queue, Slot& slot, dispatch::Time deadline, bool waits,
                 Issue&& issue, Collect&& collect)
    -> std::invoke_result_t<Collect&, typename Slot::Ending> {
  using Answer = std::invoke_result_t<Collect&, typename Slot::Ending>;
  const auto turn = slot.takeTurn(deadline);
  if (!turn) return Answer(Status::error(Errors::kTimeoutError));
  Result<typename Slot::Ticket, Status> issued = queue.sync(issue);
  if (!issued) return Answer(issued.error());
  if (!waits) return Answer(Status::ok());
  const typename Slot::Ticket request = std::move(issued).value();
  Slot::wait(request, deadline);
  return queue.sync([&] { return collect(slot.collect(request)); });
}

}  // namespace ble
