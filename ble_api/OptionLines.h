#pragma once

#include <optional>
#include <string>
#include <string_view>

// The reading of "key=value" option lines that the engine's options texts share (scan,
// connection and advertising options), and what a plug-in must know of a connect call's
// options before the engine sees them. Splitting a text into lines, lower-casing keys and
// reading numbers are fm_text's.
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

// A number of seconds: finite and not negative, read as a 32-bit float and widened. Nothing
// when the value is not one.
std::optional<double> seconds(std::string_view value);

// How long a connect call given `options` and `timeout` waits for the device: the seconds of
// the options' last "timeout" line, which replace the call's own, else `timeout`. Options the
// engine refuses leave `timeout`: the call then ends before any wait.
double connectTimeout(std::string_view options, double timeout);

}  // namespace ble::options
