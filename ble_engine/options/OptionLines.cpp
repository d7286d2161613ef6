#include "ble_engine/options/OptionLines.h"

#include <locale.h>
#include <clocale>
#include <cstdlib>

namespace ble::options {
namespace {

locale_t cLocale() {
  // Made once and kept: a locale object that every thread may read.
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

bool startsWithSpaceOrNul(std::string_view text) {
  switch (text.front()) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case '\0': return true;
    default: return false;
  }
}

}  // namespace

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> result;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\r', start);
    if (end == std::string_view::npos) {
      result.push_back(text.substr(start));
      return result;
    }
    result.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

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

std::string lowercased(std::string_view text) {
  static constexpr std::string_view kKelvinSign = "\xE2\x84\xAA";  // U+212A
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      result += static_cast<char>(c - 'A' + 'a');
    } else if (text.substr(i, kKelvinSign.size()) == kKelvinSign) {
      result += 'k';
      i += kKelvinSign.size() - 1;
    } else {
      result += c;
    }
  }
  return result;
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

}  // namespace ble::options
