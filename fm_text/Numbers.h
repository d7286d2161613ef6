#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Numbers read from and written as text, in the C locale whatever the process locale.
namespace fmtext {

// A 32-bit floating-point number as the C library's strtof reads it in the C locale: the whole
// text must be consumed, and an empty text or one that begins with white space or NUL is not a
// number. Infinity and NaN are numbers here; callers that need a finite value check for it.
std::optional<float> parseFloat(std::string_view text);

// The double at the start of `text`, as strtod reads it in the C locale: leading white space
// skipped, the longest number there used and the rest ignored, "inf" and "nan" accepted.
// Nothing when no number starts the text or it lies outside a double's range: it overflows, or
// it is not zero and underflows to zero (a subnormal value is kept).
std::optional<double> parseLeadingDouble(std::string_view text);

// The decimal integer at the start of `text` as strtol reads it in the C locale: leading white
// space, an optional sign, then digits; whatever follows them is ignored. Nothing when there is
// no digit or when the number lies outside the 32-bit signed range.
std::optional<std::int32_t> parseLeadingInt32(std::string_view text);

// Seconds as log lines show them: the shortest text that reads back as the same value, with
// ".0" on whole numbers.
std::string secondsText(double seconds);

}  // namespace fmtext
