/*
 * Reads "key=value" option lines and works out how long a connect call waits. keyValue splits one
 * line, seconds reads a value, and connectTimeout applies both to every line of an options text.
 */
#include "ble_api/OptionLines.h"

#include <cmath>
#include <vector>

#include "fm_text/Lowercase.h"
#include "fm_text/Numbers.h"
#include "fm_text/OptionsText.h"

namespace ble::options {

std::optional<Option> keyValue(std::string_view line) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // The `<=` gives the last piece its turn. For example, "a==b" gives the pieces "a" and "b" (the
  // empty piece between the signs is dropped), "a=" gives the key "a" with an empty value, and
  // "=a" is refused.
  while (start <= line.size()) {
    std::size_t end = line.find('=', start);
    if (end == std::string_view::npos) end = line.size();
    if (end > start) pieces.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  if (pieces.size() == 2) return Option{std::string(pieces[0]), std::string(pieces[1])};
  if (pieces.size() == 1 && line.back() == '=') return Option{std::string(pieces[0]), {}};
  return std::nullopt;
}

std::optional<double> seconds(std::string_view value) {
  const auto number = fmtext::parseFloat(value);
  if (!number || !std::isfinite(*number) || *number < 0) return std::nullopt;
  return static_cast<double>(*number);
}

double connectTimeout(std::string_view options, double timeout) {
  if (options.empty()) return timeout;
  double wait = timeout;
  for (const std::string_view line : fmtext::optionLines(options)) {
    const auto option = keyValue(line);
    // A line that is not an option, or a timeout whose value is not a number of seconds, gives
    // back the call's own timeout even after an earlier timeout line was read. Keys match whatever
    // their case, and a later timeout line replaces an earlier one.
    if (!option) return timeout;
    if (fmtext::lowercasedForMatching(option->key) != "timeout") continue;
    const auto given = seconds(option->value);
    if (!given) return timeout;
    wait = *given;
  }
  return wait;
}

}  // namespace ble::options
