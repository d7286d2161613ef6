#pragma once

#include <cstdint>
#include <string>

// Starting an event script in the host while it is idle.
namespace hble {

// Starts the script of the file through the host's start-script callback of the current call
// record, with the parameter as text; the host's error code, 0 when it started.
std::int64_t startScriptFromIdle(const std::string& fileName, const std::string& scriptName,
                                 const std::string& parameter);

}  // namespace hble
