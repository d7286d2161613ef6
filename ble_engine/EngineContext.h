#pragma once

#include "ble_engine/scripts/ScriptScheduler.h"
#include "bluetooth/Radio.h"
#include "dispatch/Clock.h"
#include "log/LineSink.h"

namespace ble {

// What an engine is built from. Production takes the system clock, standard output, the
// system log, the process-wide script queue and the radio of the world file; tests give each
// engine fresh ones.
struct EngineContext {
  dispatch::Clock& clock;
  logging::LineSink& out;
  logging::LineSink& systemLog;
  ScriptScheduler& scripts;
  bt::Radio& radio;
};

}  // namespace ble
