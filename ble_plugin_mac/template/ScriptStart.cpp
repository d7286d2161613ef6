/*
 * Starts the named script of the named file with the halt control, through the host's start-script
 * callback in the global call record, and returns that callback's error code. Without a call
 * record or callback it returns kErrNoHost. The file and script names are assigned as native text,
 * while the parameter becomes UTF-8 text inside a data value.
 */
#include "ble_plugin_mac/template/ScriptStart.h"

#include "fmx/FMX.h"

namespace hble {

std::int64_t startScriptFromIdle(const std::string& fileName, const std::string& scriptName,
                                 const std::string& parameter) {
  if (!gFMX_ExternCallPtr || !gFMX_ExternCallPtr->startScript) return fmx::kErrNoHost;
  fmx::TextUniquePtr file;
  fmx::TextUniquePtr script;
  file->AssignWithLength(fileName.data(), static_cast<fmx::uint32>(fileName.size()),
                         fmx::Text::kNative);
  script->AssignWithLength(scriptName.data(), static_cast<fmx::uint32>(scriptName.size()),
                           fmx::Text::kNative);
  // The parameter is kept whole, zero bytes included: a formatted value may hold them.
  fmx::TextUniquePtr parameterText;
  parameterText->AssignWithLength(parameter.data(), static_cast<fmx::uint32>(parameter.size()),
                                  fmx::Text::kUtf8);
  fmx::DataUniquePtr value;
  value->SetAsText(*parameterText, value->GetLocale(), fmx::Data::kText);
  return gFMX_ExternCallPtr->startScript(file.get(), script.get(), fmx::kScriptControlHalt,
                                         value.get());
}

}  // namespace hble
