/*
 * Turns advertising option text into AdvertisingOptions, and formats seconds back into text.
 * Options come as lines separated by carriage returns, each "key=value" with the key matched
 * case-insensitively. stopAfter takes "never" or a finite non-negative number of seconds, and
 * displayName takes any text. The first malformed line or unknown key ends parsing with a
 * wrong-parameters error, and a key given twice keeps its last value.
 */
#include "AdvertisingOptions.h"

#include <locale.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "Errors.h"

namespace ble {
namespace {

Status wrongParameters(std::string message) {
  return Status::error(Errors::kWrongParameters, std::move(message));
}

// Only A to Z are folded, so key matching does not depend on the process locale and other bytes
// pass through unchanged.
std::string lowerASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// With keepEmpty false, empty pieces are dropped, so "a==b" split on '=' gives "a" and "b"; with
// it true, "x\r" gives "x" and a trailing empty piece.
std::vector<std::string_view> split(std::string_view text, char separator, bool keepEmpty) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    const std::string_view piece =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (keepEmpty || !piece.empty()) pieces.push_back(piece);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return pieces;
}

// The C library's reading of a 32-bit floating-point number in the C locale, widened; the
// whole text must be the number.
std::optional<double> parseFloat(const std::string& text) {
  // strtof would skip leading blanks, so they are refused here.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  char* end = nullptr;
  // Read as a float, so the widened result carries single-precision rounding.
  const float value = strtof_l(text.c_str(), &end, cLocale);
  if (end != text.c_str() + text.size()) return std::nullopt;
  return static_cast<double>(value);
}

}  // namespace

Result<AdvertisingOptions, Status> parseAdvertisingOptions(std::string_view text) {
  AdvertisingOptions options;
  if (text.empty()) return options;
  for (const std::string_view line : split(text, '\r', true)) {
    const auto pieces = split(line, '=', false);
    const bool keyAndValue = pieces.size() == 2;
    // "key=" splits to one piece, and the trailing '=' tells it from a bare "key", which fails, as
    // do "=value" and "a=b=c".
    const bool keyAndEmptyValue = pieces.size() == 1 && !line.empty() && line.back() == '=';
    if (!keyAndValue && !keyAndEmptyValue) {
      return wrongParameters("Invalid format for advertising option");
    }
    const std::string key(pieces[0]);
    const std::string value = keyAndValue ? std::string(pieces[1]) : std::string();
    const std::string matched = lowerASCII(key);
    if (matched == "stopafter") {
      if (lowerASCII(value) == "never") {
        options.stopAfter.reset();
        continue;
      }
      const auto seconds = parseFloat(value);
      if (!seconds || !std::isfinite(*seconds) || *seconds < 0) {
        return wrongParameters("Invalid " + key + " value");
      }
      options.stopAfter = *seconds == 0 ? 0.0 : *seconds;  // minus zero reads as zero
    } else if (matched == "displayname") {
      options.displayName = value;
    } else {
      return wrongParameters("Unknown advertising option: " + key);
    }
  }
  return options;
}

std::string secondsText(double seconds) {
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds);
  if (error != std::errc()) return "0.0";
  std::string text(buffer, end);
  // The shortest round-trip text: "5" becomes "5.0", while "2.5", "1e+20", "inf" and "nan" already
  // hold one of the three characters and stay as they are.
  if (text.find_first_of(".en") == std::string::npos) text += ".0";
  return text;
}

}  // namespace ble
