/*
 * Reads the port field's text by checking its shape by hand, then converting it with
 * std::from_chars.
 */
#include "installer/wizard/Ports.h"

#include <charconv>

namespace installer {

std::optional<std::int64_t> readPortText(std::string_view text) {
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits.front() == '-';
  // A lone "+" or "-" leaves no digits and reads as nothing.
  if (!digits.empty() && (digits.front() == '+' || negative)) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars reads the sign "-" itself (not "+"), so the minimum stays reachable.
  const std::string_view number = negative ? text.substr(text.size() - digits.size() - 1) : digits;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // Too many digits, such as "99999999999999999999", make from_chars report out of range, so the
  // text reads as nothing.
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

}  // namespace installer
