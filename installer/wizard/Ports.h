#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace installer {

// The port field's text read as a signed 64-bit decimal number: one optional "+" or "-", then
// one or more ASCII digits and nothing else. Nothing for any other text or a value out of range.
std::optional<std::int64_t> readPortText(std::string_view text);

}  // namespace installer
