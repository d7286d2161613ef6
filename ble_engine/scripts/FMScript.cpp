/*
 * Builds requests to run a bound script: make refuses an empty script name, and both schedule
 * forms hand the script name, file name and parameter text to the scheduler, the second one first
 * turning the value into text in the script's format.
 */
#include "ble_engine/scripts/FMScript.h"

namespace ble {

std::optional<FMScript> FMScript::make(std::string_view sName, std::string fName,
                                       std::string format, ScriptScheduler& scheduler,
                                       logging::LineSink& out) {
  if (sName.empty()) return std::nullopt;
  return FMScript(sName, std::move(fName), std::move(format), scheduler, out);
}

void FMScript::schedule(std::string_view param) const {
  scheduler_->scheduleScript(sName, fName, std::string(param));
}

void FMScript::schedule(std::string_view param, const Bytes& binary) const {
  const auto text = Formatter::binaryToString(binary, format);
  if (!text) {
    out_->line("ScriptError: " + text.error().message);
    return;
  }
  std::string parameter(param);
  // Example: param "ABC" and a value shown as "hi" give the parameter "ABC\rhi".
  parameter += '\r';
  parameter += text.value();
  scheduler_->scheduleScript(sName, fName, std::move(parameter));
}

}  // namespace ble
