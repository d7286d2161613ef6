/*
 * Parses connection option text into ConnectionOptions: a timeout in seconds and five callbacks
 * bound through the caller's ScriptBinder. The text holds "key=value" lines separated by carriage
 * returns, with keys matched case-insensitively, and an empty text gives the defaults. The first
 * line with a bad format, an unknown key or an unusable timeout ends parsing with a
 * wrong-parameters error. A key given twice keeps its last value.
 */
#include "ConnectionOptions.h"

#include <locale.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace ble {
namespace {

// Pieces of `text` between carriage returns, empty pieces included.
std::vector<std::string_view> splitLines(std::string_view text) {
  // A trailing carriage return yields a final empty line, which splitKeyValue then refuses.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\r', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// "key=value", with runs of "=" acting as one separator; "key=" gives an empty value.
std::optional<std::pair<std::string_view, std::string_view>> splitKeyValue(std::string_view line) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // Running while start equals the size visits the piece after the last '='; empty pieces are
  // skipped, so "a==b" gives "a" and "b".
  while (start <= line.size()) {
    std::size_t end = line.find('=', start);
    if (end == std::string_view::npos) end = line.size();
    if (end > start) pieces.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  if (pieces.size() == 2) return std::pair{pieces[0], pieces[1]};
  // A single piece counts as "key=" only if the line ends in '=', so "=x" and a bare "key" fail;
  // the line cannot be empty here, since it produced a piece.
  if (pieces.size() == 1 && line.back() == '=') return std::pair{pieces[0], std::string_view()};
  return std::nullopt;
}

std::string lowerAscii(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

// The value as a single-precision number, read in the C locale; the whole value must be the
// number, with no blank before it.
std::optional<float> readFloat(std::string_view value) {
  // Leading whitespace is refused because strtof would skip it; a leading NUL would end the C
  // string early.
  if (value.empty()) return std::nullopt;
  switch (value.front()) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case '\0': return std::nullopt;
    default: break;
  }
  // Created once, so '.' is the decimal point whatever the process locale is.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
  const std::string text(value);
  char* end = nullptr;
  const float number = strtof_l(text.c_str(), &end, cLocale);
  if (end != text.c_str() + text.size()) return std::nullopt;
  return number;
}

Status wrong(std::string message) {
  return Status::error(Errors::kWrongParameters, std::move(message));
}

}  // namespace

Result<ConnectionOptions, Status> parseConnectionOptions(std::string_view options,
                                                         const ScriptBinder& scripts) {
  ConnectionOptions parsed;
  if (options.empty()) return parsed;
  for (const std::string_view line : splitLines(options)) {
    const auto keyValue = splitKeyValue(line);
    if (!keyValue) return wrong("Invalid format for connection option");
    const auto [key, value] = *keyValue;
    const std::string matched = lowerAscii(key);
    if (matched == "timeout") {
      const std::optional<float> seconds = readFloat(value);
      // strtof accepts "inf" and "nan", which isfinite turns away here; "-0" passes the sign test.
      if (!seconds || !std::isfinite(*seconds) || *seconds < 0) {
        return wrong("Invalid " + std::string(key) + " value");
      }
      parsed.timeout = static_cast<double>(*seconds);
    } else if (matched == "onconnect") {
      parsed.onConnect = scripts.bind(value);
    } else if (matched == "onconnectionfailed") {
      parsed.onConnectionFailed = scripts.bind(value);
    } else if (matched == "ondisconnect") {
      parsed.onDisconnect = scripts.bind(value);
    } else if (matched == "ondiscoverservices") {
      parsed.onDiscoverServices = scripts.bind(value);
    } else if (matched == "ondiscovercharacteristics") {
      parsed.onDiscoverCharacteristics = scripts.bind(value);
    } else {
      return wrong("Unknown connection option: " + std::string(key));
    }
  }
  return parsed;
}

}  // namespace ble
