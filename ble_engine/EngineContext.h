#pragma once

#include "ScriptScheduler.h"
#include "dispatch/Clock.h"
#include "log/LineSink.h"

namespace ble {

// What an engine is built from. Production takes the system clock, standard output, the
// system log and the process-wide script queue; tests give each engine fresh ones.
struct EngineContext {
  dispatch::Clock& clock;
  logging::LineSink& out;
  logging::LineSink& systemLog;
  ScriptScheduler& scripts;
};

}  // namespace ble
