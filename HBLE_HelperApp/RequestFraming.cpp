#include "helper/RequestFraming.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "fm_text/Lowercase.h"

namespace helper {
namespace {

constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The elements of every value of the header `name`, in order, trimmed (empty ones kept).
std::vector<std::string> listElements(const httplib::Request& request, const char* name) {
  std::vector<std::string> elements;
  const auto [first, last] = request.headers.equal_range(name);
  for (auto header = first; header != last; ++header) {
    std::string_view value = header->second;
    for (;;) {
      const auto comma = value.find(',');
      elements.emplace_back(trimmed(value.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  return elements;
}

BodyFraming refused(int status) {
  BodyFraming framing;
  framing.refusal = status;
  return framing;
}

// Decimal digits only; a number too large for 64 bits reads as the largest one (it is over
// any limit either way).
std::optional<std::uint64_t> contentLength(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    value = value > (kLargest - digit) / 10 ? kLargest : value * 10 + digit;
  }
  return value;
}

BodyFraming chunkedFraming(const httplib::Request& request) {
  std::vector<std::string> codings = listElements(request, "Transfer-Encoding");
  for (std::string& coding : codings) coding = fmtext::lowercasedAscii(coding);
  BodyFraming framing;
  // What the library reads as chunked: one header whose whole value is the word.
  if (request.get_header_value_count("Transfer-Encoding") == 1 && codings.size() == 1 &&
      codings.front() == "chunked") {
    framing.kind = BodyFraming::Kind::chunked;
    // A length beside the chunks is the mark of a request that another reader frames
    // differently.
    framing.closeAfterAnswer = request.has_header("Content-Length");
    return framing;
  }
  const bool chunkedOnlyLast =
      !codings.empty() && codings.back() == "chunked" &&
      std::count(codings.begin(), codings.end(), "chunked") == 1 &&
      std::none_of(codings.begin(), codings.end(), [](const std::string& c) { return c.empty(); });
  // Only chunked as the final coding tells where the body ends; any coding before it is one
  // the service does not decode.
  return refused(chunkedOnlyLast ? 501 : 400);
}

}  // namespace

bool linesEndInCrLf(std::string_view head) {
  for (std::size_t at = 0; at < head.size(); ++at) {
    if (head[at] == '\r' && (at + 1 == head.size() || head[at + 1] != '\n')) return false;
    if (head[at] == '\n' && (at == 0 || head[at - 1] != '\r')) return false;
  }
  return true;
}

BodyFraming bodyFraming(const httplib::Request& request, std::size_t largestBody) {
  if (request.has_header("Transfer-Encoding")) return chunkedFraming(request);
  if (!request.has_header("Content-Length")) return {};
  std::optional<std::uint64_t> length;
  for (const std::string& element : listElements(request, "Content-Length")) {
    const std::optional<std::uint64_t> value = contentLength(element);
    if (!value || (length && *length != *value)) return refused(400);
    length = value;
  }
  if (*length > largestBody) return refused(413);
  BodyFraming framing;
  framing.kind = BodyFraming::Kind::length;
  framing.length = *length;
  return framing;
}

}  // namespace helper
