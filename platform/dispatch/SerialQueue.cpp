#include "dispatch/SerialQueue.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace dispatch {

thread_local const SerialQueue::Holding* SerialQueue::Holding::innermost_ = nullptr;

SerialQueue::Holding::Holding(SerialQueue& queue) : queue_(queue), outer_(innermost_) {
  innermost_ = this;
}

SerialQueue::Holding::~Holding() {
  innermost_ = outer_;
  queue_.release();
}

bool SerialQueue::Holding::holds(const SerialQueue& queue) {
  for (const Holding* holding = innermost_; holding != nullptr; holding = holding->outer_) {
    if (&holding->queue_ == &queue) return true;
  }
  return false;
}

SerialQueue::SerialQueue(std::string label, Clock& clock)
    : label_(std::move(label)), clock_(clock), thread_([this] { run(); }) {}

SerialQueue::~SerialQueue() {
  assertNotOnQueue("destroy");
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    ++changes_;
  }
  cv_.notify_all();
  thread_.join();
}

bool SerialQueue::isCurrent() const {
  return std::this_thread::get_id() == thread_.get_id() || Holding::holds(*this);
}

bool SerialQueue::holdIfIdle() {
  std::lock_guard lock(mutex_);
  if (busy_ || stopping_ || !ready_.empty()) return false;
  if (!delayed_.empty() && delayed_.begin()->first.due <= clock_.now()) return false;
  busy_ = true;
  return true;
}

void SerialQueue::release() {
  bool wake;
  {
    std::lock_guard lock(mutex_);
    busy_ = false;
    // The queue's thread sleeps through a holding only once it has seen it; otherwise it is
    // already on its way, or has nothing to do.
    wake = workerAwaitsRelease_ || !ready_.empty();
    if (wake) ++changes_;
  }
  if (wake) cv_.notify_all();
}

void SerialQueue::assertNotOnQueue(const char* what) const {
  if (isCurrent()) {
    std::fprintf(stderr, "dispatch: %s on queue \"%s\" from its own thread would deadlock\n", what,
                 label_.c_str());
    std::abort();
  }
}

void SerialQueue::async(Block block) {
  {
    std::lock_guard lock(mutex_);
    ready_.emplace_back(Place{clock_.now(), nextOrder_++}, std::move(block));
    ++changes_;
  }
  cv_.notify_all();
}

std::uint64_t SerialQueue::asyncAfter(Time deadline, Block block) {
  std::uint64_t id;
  {
    std::lock_guard lock(mutex_);
    id = nextOrder_++;
    delayed_.emplace(Place{std::max(deadline, clock_.now()), id}, std::move(block));
    ++changes_;
  }
  cv_.notify_all();
  return id;
}

bool SerialQueue::cancel(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  for (auto it = delayed_.begin(); it != delayed_.end(); ++it) {
    if (it->first.order == id) {
      delayed_.erase(it);
      return true;
    }
  }
  return false;
}

void SerialQueue::run() {
  WaiterRegistration registration(clock_, mutex_, cv_);
  std::unique_lock lock(mutex_);
  for (;;) {
    const auto due = [this] {
      return !delayed_.empty() && delayed_.begin()->first.due <= clock_.now();
    };
    const std::uint64_t seen = changes_;
    // While a sync caller holds the queue nothing may start; its release wakes this thread.
    workerAwaitsRelease_ = busy_;
    const Time deadline = busy_ || delayed_.empty() ? kForever : delayed_.begin()->first.due;
    // Stopping ends the wait too: the stop may have been asked for while a block ran, and a
    // delayed block that is not due must not hold the queue open.
    clock_.waitUntil(lock, cv_, deadline, [&] {
      return changes_ != seen || (!busy_ && (stopping_ || !ready_.empty() || due()));
    });
    workerAwaitsRelease_ = false;
    if (busy_) continue;

    // A waiting block fell due when it was submitted, which is never later than now: a due
    // delayed block goes first only if it fell due before that.
    Block block;
    if (due() && (ready_.empty() || delayed_.begin()->first < ready_.front().first)) {
      auto first = delayed_.begin();
      block = std::move(first->second);
      delayed_.erase(first);
    } else if (!ready_.empty()) {
      block = std::move(ready_.front().second);
      ready_.pop_front();
    } else if (stopping_) {
      return;
    } else {
      continue;
    }
    busy_ = true;
    lock.unlock();
    try {
      block();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "dispatch: block on \"%s\" failed: %s\n", label_.c_str(), e.what());
    } catch (...) {
      std::fprintf(stderr, "dispatch: block on \"%s\" failed\n", label_.c_str());
    }
    block = nullptr;  // release captures outside the lock
    lock.lock();
    busy_ = false;
  }
}

}  // namespace dispatch
