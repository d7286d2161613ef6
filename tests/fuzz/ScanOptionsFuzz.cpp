// Scan options texts: any text either reads or fails with -50 and a message.

#include <cstddef>
#include <cstdint>

#include "ble_engine/scripts/FMScript.h"
#include "FuzzInput.h"
#include "ble_engine/options/ScanOptions.h"
#include "ble_engine/scripts/ScriptScheduler.h"
#include "dispatch/Clock.h"
#include "log/LineSink.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The sink and scheduler are static, so one of each serves every run. The binder is built for
  // each input from them, a file name and an encoding.
  static logging::CaptureSink log;
  static ble::ScriptScheduler scheduler(dispatch::systemClock(), log);
  const ble::ScriptBinder scripts(scheduler, log, "Demo.fmp12", "UTF-8");
  const auto parsed = ble::parseScanOptions(fuzz::text(data, size), scripts);
  // Accepted texts are not checked further; a refusal must carry code -50 and a message.
  if (!parsed) {
    fuzz::require(parsed.error().code == -50, "a refused scan options text fails with -50");
    fuzz::require(parsed.error().message.has_value(), "a refusal says why");
  }
  return 0;
}
