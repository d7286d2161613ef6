/*
 * Turns a connect call's options text into ConnectionOptions. Each line must be key=value, with
 * the key matched regardless of case. The timeout is read as seconds, and each event key is bound
 * to a script through the given binder. The first bad line ends parsing with a -50 status. Lines
 * apply in order, so a repeated key keeps its last value.
 */
#include "ble_engine/options/ConnectionOptions.h"

#include <string>
#include <utility>

#include "ble_engine/options/OptionLines.h"
#include "fm_text/Lowercase.h"
#include "fm_text/OptionsText.h"

namespace ble {
namespace {

Status wrong(std::string message) {
  return Status::error(Errors::kWrongParameters, std::move(message));
}

}  // namespace

Result<ConnectionOptions, Status> parseConnectionOptions(std::string_view options,
                                                         const ScriptBinder& scripts) {
  ConnectionOptions parsed;
  if (options.empty()) return parsed;
  for (const std::string_view line : fmtext::optionLines(options)) {
    const auto option = options::keyValue(line);
    if (!option) return wrong("Invalid format for connection option");
    const std::string& key = option->key;
    const std::string& value = option->value;
    const std::string matched = fmtext::lowercasedForMatching(key);
    if (matched == "timeout") {
      // Unlike secondsOrNever, this reading has no "never", so a connection timeout given here is
      // always a number.
      const std::optional<double> seconds = options::seconds(value);
      if (!seconds) return wrong("Invalid " + key + " value");
      parsed.timeout = *seconds;
    } else if (matched == "onconnect") {
      // The value is not checked here; whatever bind makes of it is stored.
      parsed.onConnect = scripts.bind(value);
    } else if (matched == "onconnectionfailed") {
      parsed.onConnectionFailed = scripts.bind(value);
    } else if (matched == "ondisconnect") {
      parsed.onDisconnect = scripts.bind(value);
    } else if (matched == "ondiscoverservices") {
      parsed.onDiscoverServices = scripts.bind(value);
    } else if (matched == "ondiscovercharacteristics") {
      parsed.onDiscoverCharacteristics = scripts.bind(value);
    } else {
      // An unknown key fails the whole parse, even after earlier valid lines.
      return wrong("Unknown connection option: " + key);
    }
  }
  return parsed;
}

}  // namespace ble
