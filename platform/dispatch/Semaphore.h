#pragma once

#include <condition_variable>
#include <mutex>

#include "dispatch/Clock.h"

namespace dispatch {

// A counting semaphore whose waits end at a deadline of its clock.
class Semaphore {
 public:
  explicit Semaphore(Clock& clock, long initial = 0) : clock_(clock), count_(initial) {}

  void signal();

  // Takes one count, waiting until `deadline` at most (kForever: no deadline).
  // Returns false when the deadline passed first.
  bool waitUntil(Time deadline);

  // Takes one count if one is there, without waiting.
  bool tryWait();

 private:
  Clock& clock_;
  std::mutex mutex_;
  std::condition_variable cv_;
  long count_;
};

}  // namespace dispatch
