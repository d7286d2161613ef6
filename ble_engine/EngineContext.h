#pragma once

#include "ble_engine/scripts/ScriptScheduler.h"
#include "bluetooth/Radio.h"
#include "dispatch/Clock.h"
#include "log/LineSink.h"

namespace ble {

// What an engine is built from. Production takes the system clock, standard output, the
// system log, the process-wide script queue and the radio the program chose; tests give each
// engine fresh ones.
struct EngineContext {
  dispatch::Clock& clock;
  logging::LineSink& out;
  logging::LineSink& systemLog;
  ScriptScheduler& scripts;
  bt::Radio& radio;

  // The production context around the radio that the program chose.
  static EngineContext production(bt::Radio& radio) {
    return EngineContext{dispatch::systemClock(), logging::standardOutput(), logging::systemLog(),
                         ScriptScheduler::shared(), radio};
  }
};

}  // namespace ble
