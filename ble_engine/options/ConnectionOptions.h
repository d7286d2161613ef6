#pragma once

#include <optional>
#include <string_view>

#include "ble_api/Status.h"
#include "ble_engine/scripts/FMScript.h"

namespace ble {

// What the options text of a connect call asks for: the scripts that the connection's events
// start, and a timeout that replaces the call's own.
struct ConnectionOptions {
  std::optional<FMScript> onConnect;
  std::optional<FMScript> onConnectionFailed;
  std::optional<FMScript> onDisconnect;
  std::optional<FMScript> onDiscoverServices;
  std::optional<FMScript> onDiscoverCharacteristics;
  std::optional<double> timeout;  // seconds
};

// Reads "key=value" lines separated by carriage returns; every line counts, so an empty line
// fails. Empty text gives the defaults. Scripts are bound through `scripts` (the calling file,
// the default format). Failures are -50 with the message that names the faulty line's problem.
Result<ConnectionOptions, Status> parseConnectionOptions(std::string_view options,
                                                         const ScriptBinder& scripts);

}  // namespace ble
