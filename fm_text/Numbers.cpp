#include "fm_text/Numbers.h"

#include <locale.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace fmtext {
namespace {

locale_t cLocale() {
  // Made once and kept: a locale object that every thread may read.
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

// White space as isspace reads it in the C locale.
bool isCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool startsWithSpaceOrNul(std::string_view text) {
  return text.front() == '\0' || isCSpace(text.front());
}

}  // namespace

std::optional<std::int32_t> parseLeadingInt32(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isCSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulated as a magnitude, so that the most negative value reads without overflow.
  constexpr std::int64_t kLimitPositive = INT32_MAX;
  constexpr std::int64_t kLimitNegative = -static_cast<std::int64_t>(INT32_MIN);
  const std::int64_t limit = negative ? kLimitNegative : kLimitPositive;
  std::int64_t magnitude = 0;
  const std::size_t firstDigit = i;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > limit) return std::nullopt;
  }
  if (i == firstDigit) return std::nullopt;
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

std::optional<float> parseFloat(std::string_view text) {
  if (text.empty() || startsWithSpaceOrNul(text)) return std::nullopt;
  const locale_t locale = cLocale();
  if (locale == static_cast<locale_t>(nullptr)) return std::nullopt;
  const std::string copy(text);  // strtof needs the terminating NUL
  char* end = nullptr;
  const float value = strtof_l(copy.c_str(), &end, locale);
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return value;
}

std::optional<double> parseLeadingDouble(std::string_view text) {
  const locale_t locale = cLocale();
  if (locale == static_cast<locale_t>(nullptr)) return std::nullopt;
  const std::string copy(text);  // strtod needs the terminating NUL; an inner NUL ends the text
  char* end = nullptr;
  errno = 0;
  const double value = strtod_l(copy.c_str(), &end, locale);
  if (end == copy.c_str()) return std::nullopt;
  // Out of range: too large for a double, or a number that is not zero too small to be told
  // from zero. A subnormal result is kept as it was read.
  if (errno == ERANGE && (std::isinf(value) || value == 0)) return std::nullopt;
  return value;
}

std::string secondsText(double seconds) {
  char buffer[64];  // the longest double, "-2.2250738585072014e-308", takes 24
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds);
  if (error != std::errc()) return "0.0";
  std::string text(buffer, end);
  // "inf" and "nan" stay as they are.
  if (text.find_first_of(".en") == std::string::npos) text += ".0";
  return text;
}

}  // namespace fmtext
