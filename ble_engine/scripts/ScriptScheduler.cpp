/*
 * Keeps the script requests on their own serial queue: scheduleScript and the setters post their
 * steps without waiting, while dequeueScriptIfTime, drain and waitingCount wait for theirs, so a
 * take sees every append submitted before it.
 */
#include "ble_engine/scripts/ScriptScheduler.h"

namespace ble {

// lastExecutionTime_ starts at construction, so even the first take waits out the 0.1 s default
// interval.
ScriptScheduler::ScriptScheduler(dispatch::Clock& clock, logging::LineSink& systemLog)
    : clock_(clock),
      systemLog_(systemLog),
      lastExecutionTime_(clock.now()),
      minExecutionInterval_(dispatch::secondsToDuration(0.1)),
      schedulerQueue_("script.scheduler", clock) {}

ScriptScheduler& ScriptScheduler::shared() {
  static auto* scheduler = new ScriptScheduler(dispatch::systemClock(), logging::systemLog());
  return *scheduler;
}

void ScriptScheduler::scheduleScript(std::string scriptName, std::string fileName,
                                     std::string param) {
  FileMakerScript record{std::move(scriptName), std::move(fileName), std::move(param)};
  schedulerQueue_.async([this, record = std::move(record)]() mutable {
    // One record beyond the limit is still taken: the list holds at most maxScheduled + 1.
    if (scheduledScripts_.size() <= maxScheduled_) {
      scheduledScripts_.push_back(std::move(record));
    } else {
      systemLog_.line("ScriptScheduler: Queue overflow error");
    }
  });
}

std::optional<FileMakerScript> ScriptScheduler::dequeueScriptIfTime() {
  return schedulerQueue_.sync([this]() -> std::optional<FileMakerScript> {
    if (scheduledScripts_.empty()) return std::nullopt;
    // Example: after a take at 5.00 s, a call at 5.05 s returns nothing and one at 5.10 s returns
    // the oldest request.
    if (clock_.now() - lastExecutionTime_ < minExecutionInterval_) return std::nullopt;
    FileMakerScript next = std::move(scheduledScripts_.front());
    scheduledScripts_.pop_front();
    lastExecutionTime_ = clock_.now();
    return next;
  });
}

void ScriptScheduler::setMinExecutionInterval(double seconds) {
  schedulerQueue_.async(
      [this, seconds] { minExecutionInterval_ = dispatch::secondsToDuration(seconds); });
}

void ScriptScheduler::setMaxScheduled(std::size_t count) {
  schedulerQueue_.async([this, count] { maxScheduled_ = count; });
}

void ScriptScheduler::drain() {
  // The empty step finishes only after every step posted before it, since the queue runs its steps
  // in order.
  schedulerQueue_.sync([] {});
}

std::size_t ScriptScheduler::waitingCount() {
  return schedulerQueue_.sync([this] { return scheduledScripts_.size(); });
}

}  // namespace ble
