#include "ble_engine/options/OptionLines.h"

#include <cmath>
#include <vector>

#include "fm_text/Lowercase.h"
#include "fm_text/Numbers.h"

namespace ble::options {

std::optional<Option> keyValue(std::string_view line) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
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

std::optional<std::optional<double>> secondsOrNever(std::string_view value) {
  if (fmtext::lowercasedForMatching(value) == "never") return std::optional<double>();
  const auto number = fmtext::parseFloat(value);
  if (!number || !std::isfinite(*number) || *number < 0) return std::nullopt;
  return std::optional<double>(static_cast<double>(*number) + 0.0);  // + 0.0 turns -0 into 0
}

}  // namespace ble::options
