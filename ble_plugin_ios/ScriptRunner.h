#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ble_engine/scripts/ScriptScheduler.h"
#include "log/LineSink.h"

// Starting the event scripts that the in-process engine queued, from the host's idle calls.
namespace hble::ios {

// Starts the script of a file with its parameter in the host; the host's error code, 0 when
// the script started.
using ScriptStarter = std::function<std::int64_t(
    const std::string& fileName, const std::string& scriptName, const std::string& parameter)>;

// Takes the next due record from `scripts` (none while the queue is empty or the previous one
// left it less than the minimum interval ago) and starts it with `start`, logging the start and
// any error code the host answers to `systemLog`. The record is taken whatever the outcome: a
// script the host refused is not queued again.
void performScheduledScripts(ble::ScriptScheduler& scripts, logging::LineSink& systemLog,
                             const ScriptStarter& start);

}  // namespace hble::ios
