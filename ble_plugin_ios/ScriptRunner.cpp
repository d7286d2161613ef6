/*
 * Takes at most one due script record from the engine's scheduler per idle call and hands it to
 * the host's starter, logging its name and any nonzero error code.
 */
#include "ble_plugin_ios/ScriptRunner.h"

namespace hble::ios {

void performScheduledScripts(ble::ScriptScheduler& scripts, logging::LineSink& systemLog,
                             const ScriptStarter& start) {
  const std::optional<ble::FileMakerScript> script = scripts.dequeueScriptIfTime();
  if (!script) return;
  systemLog.line("ScriptScheduler: Performing a script " + script->script_name);
  const std::int64_t error =
      start(script->file_name, script->script_name, script->script_parameters);
  if (error != 0) {
    systemLog.line("ScriptScheduler: Script call ended with error " + std::to_string(error));
  }
}

}  // namespace hble::ios
