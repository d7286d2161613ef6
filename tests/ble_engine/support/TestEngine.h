#pragma once

#include "EngineContext.h"
#include "Plugin.h"
#include "ScriptScheduler.h"
#include "dispatch/Clock.h"
#include "log/LineSink.h"

namespace ble::testing {

// A fresh engine with its own script queue and captured log lines. Give it a ManualClock to
// drive timers and waits by hand; the default is the system clock.
struct TestEngine {
  explicit TestEngine(dispatch::Clock& clock = dispatch::systemClock())
      : clock(clock),
        scripts(clock, systemLog),
        plugin(EngineContext{clock, out, systemLog, scripts}) {}

  dispatch::Clock& clock;
  logging::CaptureSink out;
  logging::CaptureSink systemLog;
  ScriptScheduler scripts;
  Plugin plugin;
};

}  // namespace ble::testing
