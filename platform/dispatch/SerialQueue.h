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
    std::packaged_task<R()> task(std::forward<F>(block));
    auto result = task.get_future();
    async([&task] { task(); });
    return result.get();
  }

  // Runs `block` once the clock reaches `deadline`. Returns an id for cancel().
  std::uint64_t asyncAfter(Time deadline, Block block);

  // Drops a delayed block that has not started. Returns whether it was dropped.
  bool cancel(std::uint64_t id);

  bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void assertNotOnQueue(const char* what) const;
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
  std::thread thread_;
};

}  // namespace dispatch
