/*
 * Counts commands in flight in one process-wide record: each CommandInFlight adds one while it
 * lives, and waitForCommandsInFlight sleeps until the count falls to zero or the deadline passes.
 */
#include "net_plugin/servers/CommandsInFlight.h"

#include <condition_variable>
#include <mutex>

namespace halyon {
namespace {

struct InFlight {
  std::mutex mutex;
  std::condition_variable drained;
  int count = 0;
};

InFlight& inFlight() {
  static InFlight state;
  return state;
}

}  // namespace

CommandInFlight::CommandInFlight() {
  InFlight& state = inFlight();
  std::lock_guard lock(state.mutex);
  ++state.count;
}

CommandInFlight::~CommandInFlight() {
  InFlight& state = inFlight();
  {
    std::lock_guard lock(state.mutex);
    --state.count;
  }
  state.drained.notify_all();
}

void waitForCommandsInFlight(std::chrono::steady_clock::time_point deadline) {
  InFlight& state = inFlight();
  std::unique_lock lock(state.mutex);
  // The predicate is checked before the first wait and after each wake, so a count already at zero
  // returns at once.
  state.drained.wait_until(lock, deadline, [&] { return state.count == 0; });
}

}  // namespace halyon
