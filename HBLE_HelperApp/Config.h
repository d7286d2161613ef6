#pragma once

#include <cstdint>

#include "ble_api/Protocol.h"
#include "halyon/Version.h"

// Fixed values of the helper program.
namespace helper::Config {

// Port used when the configuration file gives none.
inline constexpr std::int32_t DEFAULT_PORT = 24026;
// The only address the server binds.
inline constexpr const char* ADDRESS = "127.0.0.1";
// Result text of an operation that returns no value.
inline constexpr const char* OK_RESULT = ble::protocol::kOkResult;
// Shown by the start-up banner and answered by GET "/version".
inline constexpr const char* VERSION = halyon::kVersion;

}  // namespace helper::Config
