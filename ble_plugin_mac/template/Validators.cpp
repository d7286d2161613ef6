/*
 * Implements the parameter checks declared in the header, plus two lookups of the current file
 * through host calculations. Each check joins a passing condition to refuse with ||. refuse
 * records the parameter error, puts "?" in the result and yields false, so a call site can simply
 * return on false. Script names are checked in two ways. isCorrectScriptName asks the host whether
 * the file lists the name, ignoring letter case. validScriptsInProfile compares names against a
 * set read from ScriptNames of the current file, so letter case must match.
 */
#include "ble_plugin_mac/template/Validators.h"

#include <cmath>
#include <set>

#include <nlohmann/json.hpp>

#include "ble_plugin_mac/template/Binding.h"
#include "ble_plugin_mac/template/Conversions.h"
#include "fm_support/FileMakerScript.h"
#include "fm_support/SupportUtilities.h"
#include "fm_support/cFMUtils.h"
#include "fm_text/Lowercase.h"

namespace hble {
namespace {

// Always answers false so that it can end an || chain. The error goes to the PluginApi under
// kParameterError (-50) before the result is set.
bool refuse(const std::string& message, fmx::Data& result) {
  api().setLastError(kParameterError, message);
  FMResultFromString("?", result);
  return false;
}

bool refuseScriptName(const std::string& name, fmx::Data& result) {
  return refuse("\"" + name + "\" is not a valid script name", result);
}

// The script names of the current file, one per line of ScriptNames; none when the host
// cannot tell.
std::set<std::string> currentFileScripts(const fmx::ExprEnv& environment) {
  // ScriptNames with an empty file name lists the scripts of the file running the calculation. An
  // evaluation error yields an empty set, so every script a profile names is then refused.
  const fmx::TextUniquePtr calculation =
      fm_support::cFMUtils::FMXTextUniquePtrFromString("ScriptNames( \"\" )");
  fmx::DataUniquePtr names;
  if (environment.Evaluate(*calculation, *names) != fmx::kNoError) return {};
  const auto lines = fm_support::split(StringFromFmxText(names->GetAsText()), "\r");
  return std::set<std::string>(lines.begin(), lines.end());
}

}  // namespace

bool isCorrectNumberOfParameters(const fmx::DataVect& parameters, fmx::Data& result,
                                 fmx::uint32 min, fmx::uint32 max) {
  const fmx::uint32 count = parameters.Size();
  // The bounds are inclusive: with min 1 and max 3, two parameters pass and four are refused.
  return (count >= min && count <= max) || refuse("Wrong number of parameters", result);
}

bool isCorrectFormat(const std::string& format, fmx::Data& result) {
  const std::string lower = fmtext::lowercased(format);
  return lower == "utf-8" || lower == "uint8" || lower == "hex" ||
         refuse("Invalid format parameter", result);
}

bool isCorrectTimeout(double timeout, fmx::Data& result) {
  return (std::isfinite(timeout) && timeout >= 0) || refuse("Invalid timeout parameter", result);
}

bool isCorrectPort(std::int32_t port, fmx::Data& result) {
  // Ports below 1024 are refused along with anything above 65535, so 80 fails and 8080 passes.
  return (port >= 1024 && port <= 65535) || refuse("Invalid port", result);
}

bool isCorrectScriptName(const std::string& name, const std::string& fileName, fmx::Data& result,
                         const fmx::ExprEnv& environment) {
  return name.empty() ||
         fm_support::FileMakerScript::IsScriptNameValidInFile(name, fileName, environment) ||
         refuseScriptName(name, result);
}

bool isCorrectScriptNameInOptions(const std::optional<std::string>& options, std::string_view key,
                                  const std::string& fileName, fmx::Data& result,
                                  const fmx::ExprEnv& environment) {
  if (!options) return true;
  // ASCII lower-casing keeps every byte where it was, so a position found in the lower-cased
  // text is the same position in the text as written.
  const std::string wanted = fmtext::lowercasedAscii(key) + "=";
  // Example: options "Mode=x\rOnRead=Go\r" with key "onread" finds "onread=" at 7. The value
  // starts at 14 and the next \r is at 16, so the name is "Go".
  const std::size_t found = fmtext::lowercasedAscii(*options).find(wanted);
  if (found == std::string::npos) return true;
  const std::size_t start = found + wanted.size();
  const std::size_t end = options->find('\r', start);
  const std::string name =
      options->substr(start, end == std::string::npos ? std::string::npos : end - start);
  return isCorrectScriptName(name, fileName, result, environment);
}

bool validScriptsInProfile(const std::string& profile, fmx::Data& result,
                           const fmx::ExprEnv& environment) {
  static constexpr const char* kScriptKeys[] = {"afterRead", "afterWrite", "afterSubscribe",
                                                "afterUnsubscribe"};
  const std::set<std::string> scripts = currentFileScripts(environment);
  // Parsing without exceptions gives a discarded value for bad JSON, which is not an array and so
  // passes.
  const nlohmann::json services = nlohmann::json::parse(profile, nullptr, false);
  // A profile of another shape is the BLE side's to refuse, with its own message.
  if (!services.is_array()) return true;
  for (const auto& service : services) {
    if (!service.is_object()) return true;
    const auto characteristics = service.find("characteristics");
    if (characteristics == service.end()) continue;
    if (!characteristics->is_array()) return true;
    for (const auto& characteristic : *characteristics) {
      if (!characteristic.is_object()) return true;
      for (const char* key : kScriptKeys) {
        const auto script = OptionalStringFromJSON(characteristic, key);
        // The set lookup is case-sensitive. The first unknown name ends the walk with a refusal,
        // and later services are not looked at.
        if (script && !scripts.contains(*script)) return refuseScriptName(*script, result);
      }
    }
  }
  return true;
}

std::string getCurrentFileName(const fmx::ExprEnv& environment) {
  return fm_support::FileMakerScript::GetFileName(environment);
}

void handlePluginError(fmx::Data& result) {
  // The result is left as it is when the last error is 0.
  if (api().getLastError() != 0) FMResultFromString("?", result);
}

}  // namespace hble
