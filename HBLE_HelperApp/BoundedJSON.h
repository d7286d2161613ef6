#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace helper {

// How deep arrays and objects may nest in a request body.
inline constexpr std::size_t kDeepestNesting = 512;

// Parses `text` as one JSON value, as nlohmann::json::parse does, and throws the same
// parse_error for text nested deeper than kDeepestNesting, before building anything: a body
// of a few megabytes nested millions of levels deep would otherwise take gigabytes.
nlohmann::json parseBoundedJSON(std::string_view text);

}  // namespace helper
