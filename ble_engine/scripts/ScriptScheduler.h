#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include "dispatch/Clock.h"
#include "dispatch/SerialQueue.h"
#include "log/LineSink.h"

namespace ble {

// One queued request to run a FileMaker script.
struct FileMakerScript {
  std::string script_name;
  std::string file_name;
  std::string script_parameters;
};

// The bounded, rate-limited first-in first-out queue of script requests that BLE events
// produce and the FileMaker side takes one at a time. Its state belongs to the serial queue
// "script.scheduler": appends and the setters run there asynchronously, takes synchronously.
class ScriptScheduler {
 public:
  ScriptScheduler(dispatch::Clock& clock, logging::LineSink& systemLog);

  // The process-wide queue of the production programs (system clock, system log); made on
  // first use and never destroyed.
  static ScriptScheduler& shared();

  void scheduleScript(std::string scriptName, std::string fileName, std::string param);
  // The oldest request, if one waits and the minimum interval since the last take has passed.
  std::optional<FileMakerScript> dequeueScriptIfTime();
  void setMinExecutionInterval(double seconds);
  void setMaxScheduled(std::size_t count);
  // The host's hook to run due scripts; the engine's own queue leaves that to its hosts.
  void performScheduledScripts() {}

  // Waits until every append submitted so far has been applied; for tests and shutdown.
  void drain();
  std::size_t waitingCount();

 private:
  dispatch::Clock& clock_;
  logging::LineSink& systemLog_;
  // State below is touched only on schedulerQueue_.
  std::deque<FileMakerScript> scheduledScripts_;
  dispatch::Time lastExecutionTime_;
  dispatch::Time minExecutionInterval_;
  std::size_t maxScheduled_ = 100;
  dispatch::SerialQueue schedulerQueue_;  // last: its thread starts after the state exists
};

}  // namespace ble
