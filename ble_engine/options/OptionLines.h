#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reading "key=value" options texts (scan, connection and advertising options), and the
// C-locale number reading that their values use.
namespace ble::options {

// The lines of an options text, split at every carriage return and at nothing else. Every
// piece counts, so a trailing carriage return gives an empty last line.
std::vector<std::string_view> lines(std::string_view text);

// One option line: the key as written and the value as written.
struct Option {
  std::string key;
  std::string value;
};

// Reads one line: split at every "=" with empty pieces dropped; two pieces are key and value,
// one piece on a line that ends with "=" is a key with an empty value. Anything else (an
// empty line, no "=", three pieces) is not an option.
std::optional<Option> keyValue(std::string_view line);

// Lower case as far as matching option keys and fixed words needs it. They are ASCII, and the
// only other character that lower-cases to ASCII is the Kelvin sign (to "k"), so ASCII
// letters plus that sign match exactly as full Unicode lower-casing would.
std::string lowercased(std::string_view text);

// A 32-bit floating-point number as the C library's strtof reads it in the C locale, whatever
// the process locale: the whole text must be consumed, and an empty text or one that begins
// with white space or NUL is not a number. Infinity and NaN are numbers here; callers that
// need a finite value check for it.
std::optional<float> parseFloat(std::string_view text);

}  // namespace ble::options
