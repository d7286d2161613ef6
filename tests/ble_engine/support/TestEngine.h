#pragma once

#include "ble_engine/EngineContext.h"
#include "ble_engine/Plugin.h"
#include "ble_engine/scripts/ScriptScheduler.h"
#include "bluetooth_sim/SimRadio.h"
#include "dispatch/Clock.h"
#include "log/LineSink.h"

namespace ble::testing {

// A fresh engine with its own script queue, captured log lines and its own radio (powered on,
// no devices). Give it a ManualClock to drive timers, waits and the radio's delays by hand;
// the default is the system clock.
struct TestEngine {
  explicit TestEngine(dispatch::Clock& engineClock = dispatch::systemClock())
      : clock(engineClock),
        scripts(engineClock, systemLog),
        plugin(EngineContext{engineClock, out, systemLog, scripts, radio}) {}

  dispatch::Clock& clock;
  logging::CaptureSink out;
  logging::CaptureSink systemLog;
  ScriptScheduler scripts;
  bt::SimRadio radio;
  Plugin plugin;
};

}  // namespace ble::testing
