/*
 * Reads a duration option that may also be "never", with the number part left to the shared
 * seconds reading.
 */
#include "ble_engine/options/OptionLines.h"

#include "fm_text/Lowercase.h"

namespace ble::options {

std::optional<std::optional<double>> secondsOrNever(std::string_view value) {
  // "never" gives an engaged outer optional holding an empty inner one, so "no limit" stays
  // distinct from the outer nothing that means a bad value.
  if (fmtext::lowercasedForMatching(value) == "never") return std::optional<double>();
  const auto number = seconds(value);
  if (!number) return std::nullopt;
  return std::optional<double>(*number + 0.0);  // + 0.0 turns -0 into 0
}

}  // namespace ble::options
