#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "dispatch/Clock.h"

namespace dispatch {

// A queue that runs its blocks one at a time, on a thread of its own, in the order they fell
// due on the queue's clock: a block given to async or sync at its submission, a delayed block
// at its deadline (or at its submission, if the deadline had already passed). Equal times keep
// submission order. So a block waits behind at most what fell due before it, even when delayed
// blocks fall due faster than the queue runs them.
//
// A sync block given to an idle queue (nothing running, nothing waiting, nothing due) runs on
// the calling thread instead, holding the queue for as long as it runs: it would have run at
// once anyway, and the hand-over to the queue's thread and back costs two thread wake-ups.
// Meanwhile the queue's thread starts nothing, and isCurrent() holds for the calling thread.
class SerialQueue {
 public:
  using Block = std::function<void()>;

  explicit SerialQueue(std::string label, Clock& clock = systemClock());
  // Runs the blocks already submitted, drops delayed ones not yet due, joins the thread.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const { return label_; }
  Clock& clock() const { return clock_; }

  void async(Block block);

  // Runs `block` on the queue and returns its value. Calling it from the queue's own thread
  // would wait for itself forever: that aborts the process with a message instead.
  template <class F>
  auto sync(F&& block) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    assertNotOnQueue("sync");
    if (holdIfIdle()) {
      const Holding holding(*this);
      return block();
    }
    std::packaged_task<R()> task(std::forward<F>(block));
    auto result = task.get_future();
    async([&task] { task(); });
    return result.get();
  }

  // Runs `block` once the clock reaches `deadline`. Returns an id for cancel().
  std::uint64_t asyncAfter(Time deadline, Block block);

  // Drops a delayed block that has not started. Returns whether it was dropped.
  bool cancel(std::uint64_t id);

  // Whether the calling thread is running a block of this queue.
  bool isCurrent() const;

 private:
  // The queue held by a sync block that runs on its caller's thread, from the block's start to
  // its end (a throwing block too). Holdings of several queues nest on one thread.
  class Holding {
   public:
    explicit Holding(SerialQueue& queue);
    ~Holding();
    Holding(const Holding&) = delete;
    Holding& operator=(const Holding&) = delete;

    static bool holds(const SerialQueue& queue);

   private:
    // The innermost holding of the calling thread.
    static thread_local const Holding* innermost_;

    SerialQueue& queue_;
    const Holding* outer_;
  };

  void assertNotOnQueue(const char* what) const;
  // Takes the queue for the caller when nothing runs, waits or is due on it.
  bool holdIfIdle();
  void release();
  void run();

  // A block's place in line: when it fell due, then when it was submitted.
  struct Place {
    Time due;
    std::uint64_t order;  // also the id of a delayed block
    auto operator<=>(const Place&) const = default;
  };

  const std::string label_;
  Clock& clock_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::pair<Place, Block>> ready_;  // due when submitted, so already in line order
  std::map<Place, Block> delayed_;
  std::uint64_t nextOrder_ = 1;
  std::uint64_t changes_ = 0;  // bumped by every submission, so the worker re-reads its deadline
  bool stopping_ = false;
  bool busy_ = false;  // a block runs, on the queue's thread or held by a sync caller
  bool workerAwaitsRelease_ = false;  // the queue's thread sleeps until a holding ends
  std::thread thread_;
};

}  // namespace dispatch
