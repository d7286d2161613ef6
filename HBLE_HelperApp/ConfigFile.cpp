#include "helper/ConfigFile.h"

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>

#include "helper/Config.h"

namespace helper {
namespace {

// Keeps the low 32 bits, as the port has always been read.
std::int32_t low32(std::uint64_t value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

std::int32_t portFrom(const nlohmann::json& port) {
  switch (port.type()) {
    case nlohmann::json::value_t::number_integer:
      return low32(static_cast<std::uint64_t>(port.get<std::int64_t>()));
    case nlohmann::json::value_t::number_unsigned: return low32(port.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: {
      // Truncated toward zero; a value that no 32-bit port can hold is no port at all.
      const double truncated = std::trunc(port.get<double>());
      if (truncated < -2147483648.0 || truncated > 2147483647.0) return Config::DEFAULT_PORT;
      return static_cast<std::int32_t>(truncated);
    }
    case nlohmann::json::value_t::boolean: return port.get<bool>() ? 1 : 0;
    default: return Config::DEFAULT_PORT;
  }
}

}  // namespace

std::int32_t loadPortFromConfig(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return Config::DEFAULT_PORT;
  nlohmann::json config;
  try {
    // The stream form stops after the first complete value: trailing text is not examined.
    file >> config;
  } catch (const std::exception&) {
    return Config::DEFAULT_PORT;
  }
  if (!config.is_object()) return Config::DEFAULT_PORT;
  const auto port = config.find("port");
  if (port == config.end()) return Config::DEFAULT_PORT;
  return portFrom(*port);
}

}  // namespace helper
