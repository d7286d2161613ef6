/*
 * Splits a raw HTTP head into header lines and matches header names in any letter case without
 * copying: every result is a view into the caller's buffer.
 */
#include "ble_api/HeadLines.h"

#include "fm_text/Lowercase.h"

namespace ble::link {

bool forEachHeaderLine(std::string_view head,
                       const std::function<bool(std::string_view line)>& visit) {
  const auto firstEnd = head.find('\n');
  // A head without a line end has only its first line, so nothing is visited.
  if (firstEnd == std::string_view::npos) return true;
  head.remove_prefix(firstEnd + 1);  // the request or status line
  while (!head.empty()) {
    const auto end = head.find('\n');
    std::string_view line = head.substr(0, end);
    head.remove_prefix(end == std::string_view::npos ? head.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;  // the blank line that ends the head
    if (!visit(line)) return false;
  }
  return true;
}

std::optional<std::string_view> headerValue(std::string_view line, std::string_view lowercaseName) {
  const auto colon = line.find(':');
  // The first colon must sit exactly at the name's length, so "Host :" never matches; other
  // lengths are rejected before lowercasing.
  if (colon != lowercaseName.size() ||
      fmtext::lowercasedAscii(line.substr(0, colon)) != lowercaseName) {
    return std::nullopt;
  }
  return line.substr(colon + 1);
}

}  // namespace ble::link
