#include "dispatch/Clock.h"

#include <cmath>
#include <limits>

namespace dispatch {

Time secondsToDuration(double seconds) {
  if (std::isnan(seconds)) return Time::max();
  if (seconds <= 0) return Time{0};
  // Compare in floating point before converting: converting an out-of-range double to an
  // integer is undefined behaviour.
  constexpr double kMaxNanos = static_cast<double>(std::numeric_limits<Time::rep>::max());
  const double nanos = seconds * 1e9;
  if (!(nanos < kMaxNanos)) return Time::max();
  return Time{static_cast<Time::rep>(nanos)};
}

Time deadlineAfter(Time now, double seconds) {
  if (std::isnan(seconds)) return kForever;
  if (seconds <= 0) return now;
  const Time span = secondsToDuration(seconds);
  if (span >= kForever - now) return kForever;
  return now + span;
}

void Clock::addWaiter(std::mutex&, std::condition_variable&) {}
void Clock::removeWaiter(std::mutex&, std::condition_variable&) {}

Time SystemClock::now() const {
  return std::chrono::duration_cast<Time>(std::chrono::steady_clock::now().time_since_epoch());
}

bool SystemClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                            Time deadline, const std::function<bool()>& ready) {
  if (deadline == kForever) {
    cv.wait(lock, ready);
    return true;
  }
  const Time current = now();
  if (deadline <= current) return ready();
  // Waiting for a relative span keeps very distant deadlines from overflowing the
  // conversion to the steady clock's own time points.
  const auto span = deadline - current;
  const auto limit = std::chrono::hours(24 * 365 * 100);
  if (span > limit) {
    cv.wait(lock, ready);
    return true;
  }
  return cv.wait_for(lock, span, ready);
}

SystemClock& systemClock() {
  static auto* clock = new SystemClock;
  return *clock;
}

bool ManualClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                            Time deadline, const std::function<bool()>& ready) {
  // The caller registered (cv, mutex) with addWaiter before locking, so advance() cannot
  // slip between our time check and the wait below.
  while (!ready()) {
    // kForever is no deadline, even for a clock that has been advanced all the way to it.
    if (deadline != kForever && now() >= deadline) return false;
    cv.wait(lock);
  }
  return true;
}

void ManualClock::addWaiter(std::mutex& mutex, std::condition_variable& cv) {
  std::lock_guard guard(waitersMutex_);
  waiters_.insert(Waiter{&mutex, &cv});
}

void ManualClock::removeWaiter(std::mutex& mutex, std::condition_variable& cv) {
  std::lock_guard guard(waitersMutex_);
  if (auto it = waiters_.find(Waiter{&mutex, &cv}); it != waiters_.end()) waiters_.erase(it);
}

void ManualClock::advance(Time by) {
  std::lock_guard guard(waitersMutex_);
  const Time current = now();
  const Time next = by >= kForever - current ? kForever : current + by;
  now_.store(next.count());
  for (const Waiter& w : waiters_) {
    // Taking the waiter's mutex orders this notification after its time check.
    std::lock_guard waiterGuard(*w.mutex);
    w.cv->notify_all();
  }
}

}  // namespace dispatch
