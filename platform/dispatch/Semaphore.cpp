/*
 * Counts permits under one mutex. A wait registers with the clock before locking, so an advancing
 * ManualClock can wake it, and it takes a count only when one is there.
 */
#include "dispatch/Semaphore.h"

namespace dispatch {

void Semaphore::signal() {
  std::lock_guard lock(mutex_);
  ++count_;
  cv_.notify_one();
}

bool Semaphore::waitUntil(Time deadline) {
  WaiterRegistration registration(clock_, mutex_, cv_);
  std::unique_lock lock(mutex_);
  if (!clock_.waitUntil(lock, cv_, deadline, [this] { return count_ > 0; })) return false;
  --count_;
  return true;
}

bool Semaphore::tryWait() {
  std::lock_guard lock(mutex_);
  if (count_ <= 0) return false;
  --count_;
  return true;
}

}  // namespace dispatch
