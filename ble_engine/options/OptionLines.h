#pragma once

#include <optional>
#include <string_view>

#include "ble_api/OptionLines.h"

// The engine's own readings of option values, beside the line reading it shares with the
// plug-ins.
namespace ble::options {

// A duration value: "never" in any case (an empty result), or a finite number of seconds that
// is not negative, read as a 32-bit float (-0 reads as 0). Nothing when the value is neither.
std::optional<std::optional<double>> secondsOrNever(std::string_view value);

}  // namespace ble::options
