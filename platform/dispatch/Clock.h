#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>

namespace dispatch {

// A point on a clock's monotonic time line, as a duration since the clock's origin.
using Time = std::chrono::nanoseconds;

// The deadline that never comes.
inline constexpr Time kForever = Time::max();

// now + seconds, saturating: NaN, infinity and timeouts too large to represent give kForever;
// zero and negative timeouts give `now` (already due). Never wraps into the past.
Time deadlineAfter(Time now, double seconds);

// Seconds as a duration, saturating the same way (NaN and overflow give Time::max()).
Time secondsToDuration(double seconds);

// Source of monotonic time, and the one place that knows how to wait for it.
// Serial queues and semaphores wait through their clock, so a test that drives a
// ManualClock also drives every delayed block and every waiter that uses it.
class Clock {
 public:
  virtual ~Clock() = default;

  virtual Time now() const = 0;

  // Waits on `cv` (with `lock` held on entry and on return) until `ready()` holds or the
  // clock reaches `deadline`. Returns `ready()`. Spurious wake-ups are absorbed here.
  virtual bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                         Time deadline, const std::function<bool()>& ready) = 0;

  // Waiters that sleep on their own condition variable register it for the duration of a
  // wait, so that a clock whose time jumps (ManualClock) can wake them. The mutex is the one
  // the waiter holds while it checks the time. Register before taking that mutex.
  virtual void addWaiter(std::mutex& mutex, std::condition_variable& cv);
  virtual void removeWaiter(std::mutex& mutex, std::condition_variable& cv);
};

// The steady clock of the machine.
class SystemClock final : public Clock {
 public:
  Time now() const override;
  bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Time deadline,
                 const std::function<bool()>& ready) override;
};

// The process-wide system clock; never destroyed.
SystemClock& systemClock();

// A clock that moves only when a test advances it. Advancing wakes every registered waiter,
// so delayed blocks that fall due run and semaphore waits whose deadline passed return.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(Time start = Time{0}) : now_(start.count()) {}

  Time now() const override { return Time{now_.load()}; }
  bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Time deadline,
                 const std::function<bool()>& ready) override;
  void addWaiter(std::mutex& mutex, std::condition_variable& cv) override;
  void removeWaiter(std::mutex& mutex, std::condition_variable& cv) override;

  void advance(Time by);
  void advanceSeconds(double seconds) { advance(secondsToDuration(seconds)); }

 private:
  struct Waiter {
    std::mutex* mutex;
    std::condition_variable* cv;
    auto operator<=>(const Waiter&) const = default;
  };

  std::atomic<Time::rep> now_;
  std::mutex waitersMutex_;  // taken before any waiter's mutex, never after
  std::multiset<Waiter> waiters_;
};

// Keeps (mutex, cv) registered with a clock for its lifetime. Construct it before locking
// `mutex` and let it go after unlocking, so the clock's lock is never taken under `mutex`.
class WaiterRegistration {
 public:
  WaiterRegistration(Clock& clock, std::mutex& mutex, std::condition_variable& cv)
      : clock_(clock), mutex_(mutex), cv_(cv) {
    clock_.addWaiter(mutex_, cv_);
  }
  ~WaiterRegistration() { clock_.removeWaiter(mutex_, cv_); }
  WaiterRegistration(const WaiterRegistration&) = delete;
  WaiterRegistration& operator=(const WaiterRegistration&) = delete;

 private:
  Clock& clock_;
  std::mutex& mutex_;
  std::condition_variable& cv_;
};

}  // namespace dispatch
