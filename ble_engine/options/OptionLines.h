#pragma once

#include <optional>
#include <string>
#include <string_view>

// The engine's reading of "key=value" option lines (scan, connection and advertising options).
// Splitting the text into lines, lower-casing keys and reading numbers are fm_text's.
namespace ble::options {

// One option line: the key as written and the value as written.
struct Option {
  std::string key;
  std::string value;
};

// Reads one line: split at every "=" with empty pieces dropped; two pieces are key and value,
// one piece on a line that ends with "=" is a key with an empty value. Anything else (an
// empty line, no "=", three pieces) is not an option, so every line of an options text counts.
std::optional<Option> keyValue(std::string_view line);

// A duration value: "never" in any case (an empty result), or a finite number of seconds that
// is not negative, read as a 32-bit float (-0 reads as 0). Nothing when the value is neither.
std::optional<std::optional<double>> secondsOrNever(std::string_view value);

}  // namespace ble::options
