#pragma once

#include <cstdint>
#include <string>

namespace helper {

// The port to listen on, read from the "port" member of the JSON object in `path`, or
// Config::DEFAULT_PORT when the file gives none that can be read as a number. No range test:
// 0, negative ports and ports above 65535 come back as they are, for the bind to judge.
std::int32_t loadPortFromConfig(const std::string& path);

}  // namespace helper
