/*
 * Walks a raw request head, skips its request line, and visits header lines until the blank line,
 * the text's end, or a refusal from `visit`.
 */
#include "helper/HeadLines.h"

namespace helper {

bool forEachHeaderLine(std::string_view head,
                       const std::function<bool(std::string_view line)>& visit) {
  const auto firstEnd = head.find('\n');
  // No line end means only a request line, so there is nothing to visit.
  if (firstEnd == std::string_view::npos) return true;
  head.remove_prefix(firstEnd + 1);  // the request line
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

}  // namespace helper
