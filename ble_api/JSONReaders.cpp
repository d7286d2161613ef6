/*
 * Reads typed members out of a parsed nlohmann::json object, throwing std::invalid_argument when
 * the value is not an object, the key is missing or the member has another type. Strings stop at
 * their first NUL, integers are cut to 32 bits and doubles must be stored as floating point.
 */
#include "ble_api/JSONReaders.h"

#include <stdexcept>

namespace ble::protocol {
namespace {

// The member, if `json` is an object that has it.
const nlohmann::json* member(const nlohmann::json& json, const char* key) {
  if (!json.is_object()) return nullptr;
  const auto found = json.find(key);
  return found == json.end() ? nullptr : &*found;
}

}  // namespace

std::string NSStringFromJSON(const nlohmann::json& json, const char* key) {
  const nlohmann::json* value = member(json, key);
  if (value == nullptr || !value->is_string()) {
    throw std::invalid_argument("String paramater not in JSON");
  }
  // Read as zero-terminated text: an escaped NUL ends the string there.
  return std::string(value->get_ref<const std::string&>().c_str());
}

std::int32_t IntFromJSON(const nlohmann::json& json, const char* key) {
  const nlohmann::json* value = member(json, key);
  if (value == nullptr || !value->is_number_integer()) {
    throw std::invalid_argument("Int parameter not in JSON");
  }
  const auto bits = value->is_number_unsigned()
                        ? value->get<std::uint64_t>()
                        : static_cast<std::uint64_t>(value->get<std::int64_t>());
  // Keeps the low 32 bits as two's complement, so 4294967295 becomes -1 and 2147483648 becomes
  // -2147483648.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
}

double DoubleFromJSON(const nlohmann::json& json, const char* key) {
  const nlohmann::json* value = member(json, key);
  // An integer such as 3 is refused; only numbers written with a fraction or exponent count as
  // float.
  if (value == nullptr || !value->is_number_float()) {
    throw std::invalid_argument("Float parameter not in JSON");
  }
  return value->get<double>();
}

}  // namespace ble::protocol
