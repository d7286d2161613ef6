#include "net_plugin/options/PemRepair.h"

#include <algorithm>
#include <string_view>

namespace halyon {
namespace {

constexpr std::string_view kDashes = "-----";
// Labels such as "CERTIFICATE" or "ENCRYPTED PRIVATE KEY" are short upper-case words; a longer
// span or other characters mean the marker was not closed and the span ran into the body.
constexpr std::size_t kLongestLabel = 64;

bool isLabelCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '\n' || c == ' ';
}

// Joins the words of the marker whose first dashes are at `start` (followed by `keyword`);
// answers where the search for the next marker goes on.
std::size_t joinMarker(std::string& text, std::size_t start, std::string_view keyword) {
  const std::size_t labelStart = start + kDashes.size() + keyword.size();
  const std::size_t close = text.find(kDashes, labelStart);
  if (close == std::string::npos) return labelStart;
  const auto first = text.begin() + static_cast<std::ptrdiff_t>(labelStart);
  const auto last = text.begin() + static_cast<std::ptrdiff_t>(close);
  if (close - labelStart > kLongestLabel || !std::all_of(first, last, isLabelCharacter))
    return labelStart;
  std::replace(first, last, '\n', ' ');
  return close + kDashes.size();
}

}  // namespace

std::string repairPem(std::string text) {
  std::replace(text.begin(), text.end(), '\r', '\n');
  std::replace(text.begin(), text.end(), ' ', '\n');
  std::size_t position = 0;
  while ((position = text.find(kDashes, position)) != std::string::npos) {
    const std::string_view rest = std::string_view(text).substr(position + kDashes.size());
    if (rest.starts_with("BEGIN"))
      position = joinMarker(text, position, "BEGIN");
    else if (rest.starts_with("END"))
      position = joinMarker(text, position, "END");
    else
      position += kDashes.size();
  }
  return text;
}

}  // namespace halyon
