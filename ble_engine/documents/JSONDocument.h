#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ble_api/JSONText.h"

namespace ble {

// The text of an engine document: pretty-printed with two-space indentation, members in
// declared order, non-ASCII written as UTF-8, ill-formed UTF-8 replaced rather than fatal.
std::string encodeDocument(const nlohmann::ordered_json& document);

}  // namespace ble
