/*
 * Converts the stored double to saturated integers, and to and from C-locale decimal text.
 */
#include "fmx/FixPt.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace fmx {

int32 FixPt::AsLong() const {
  if (std::isnan(value_)) return 0;
  if (value_ >= double(std::numeric_limits<int32>::max())) return std::numeric_limits<int32>::max();
  if (value_ <= double(std::numeric_limits<int32>::min())) return std::numeric_limits<int32>::min();
  return static_cast<int32>(value_);
}

int64 FixPt::AsLong64() const {
  if (std::isnan(value_)) return 0;
  // These bounds lie just inside the int64 range, which keeps the cast defined; anything from
  // 9.2e18 up saturates.
  if (value_ >= 9.2e18) return std::numeric_limits<int64>::max();
  if (value_ <= -9.2e18) return std::numeric_limits<int64>::min();
  return static_cast<int64>(value_);
}

std::string FixPt::AsString() const {
  if (!std::isfinite(value_)) return "?";
  char buffer[64];
  std::to_chars_result written{};
  // Whole values below 1e15 print as integers, so 3.0 gives "3"; others, such as 0.5 or 1e20, use
  // up to 15 significant digits.
  if (value_ == std::trunc(value_) && std::fabs(value_) < 1e15)
    written = std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(value_));
  else
    written = std::to_chars(buffer, buffer + sizeof buffer, value_, std::chars_format::general, 15);
  return std::string(buffer, written.ptr);
}

FixPt FixPt::FromString(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
  text.remove_prefix(start);
  // The sign is taken here because from_chars accepts a leading minus but not a plus.
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  double value = 0;
  // Fixed format stops at an exponent, so "1e5" reads as 1; with no digits, value stays 0.
  std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  FixPt number;
  number.AssignDouble(negative ? -value : value);
  return number;
}

}  // namespace fmx
