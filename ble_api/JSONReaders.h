#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace ble::protocol {

// Readers of the members of a request body. Each answers the member `key` of the JSON object
// `json` when it has exactly the reader's type, and otherwise throws std::invalid_argument
// with the reader's fixed text.

// A string member, up to its first NUL character.
std::string NSStringFromJSON(const nlohmann::json& json, const char* key);
// An integer member (signed or unsigned, never a number with a fraction), kept to 32 bits.
std::int32_t IntFromJSON(const nlohmann::json& json, const char* key);
// A floating-point member (written with a fraction or an exponent), never an integer.
double DoubleFromJSON(const nlohmann::json& json, const char* key);

}  // namespace ble::protocol
