#pragma once

#include <optional>
#include <string>
#include <string_view>

// Numbers read from and written as text, in the C locale whatever the process locale.
namespace fmtext {

// A 32-bit floating-point number as the C library's strtof reads it in the C locale: the whole
// text must be consumed, and an empty text or one that begins with white space or NUL is not a
// number. Infinity and NaN are numbers here; callers that need a finite value check for it.
std::optional<float> parseFloat(std::string_view text);

// Seconds as log lines show them: the shortest text that reads back as the same value, with
// ".0" on whole numbers.
std::string secondsText(double seconds);

}  // namespace fmtext
