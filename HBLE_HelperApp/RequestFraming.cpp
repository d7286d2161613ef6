#include "helper/RequestFraming.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "fm_text/Lowercase.h"
#include "helper/HeadLines.h"

namespace helper {
namespace {

constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The elements of every value of the header `name` in `head`, in order, trimmed (empty ones
// kept, an empty value as one empty element).
std::vector<std::string> listElements(std::string_view head, std::string_view name) {
  std::vector<std::string> elements;
  forEachHeaderLine(head, [&](std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos ||
        fmtext::lowercasedAscii(line.substr(0, colon)) != name) {
      return true;
    }
    std::string_view value = line.substr(colon + 1);
    for (;;) {
      const auto comma = value.find(',');
      elements.emplace_back(trimmed(value.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
    return true;
  });
  return elements;
}

// How many lines of `head` carry the header `name`.
std::size_t lineCount(std::string_view head, std::string_view name) {
  std::size_t count = 0;
  forEachHeaderLine(head, [&](std::string_view line) {
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && fmtext::lowercasedAscii(line.substr(0, colon)) == name)
      ++count;
    return true;
  });
  return count;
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

BodyFraming chunkedFraming(const httplib::Request& request, std::string_view head) {
  std::vector<std::string> codings = listElements(head, "transfer-encoding");
  for (std::string& coding : codings) coding = fmtext::lowercasedAscii(coding);
  BodyFraming framing;
  // What the library reads as chunked: one header whose whole value is the word.
  if (lineCount(head, "transfer-encoding") == 1 && codings.size() == 1 &&
      codings.front() == "chunked") {
    framing.kind = BodyFraming::Kind::chunked;
    // A length beside the chunks is the mark of a request that another reader frames
    // differently; an HTTP/1.0 reader does not know chunks at all.
    framing.closeAfterAnswer =
        lineCount(head, "content-length") > 0 || request.version == "HTTP/1.0";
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

BodyFraming bodyFraming(const httplib::Request& request, std::string_view head,
                        std::size_t largestBody) {
  if (lineCount(head, "transfer-encoding") > 0) return chunkedFraming(request, head);
  const std::vector<std::string> lengths = listElements(head, "content-length");
  if (lengths.empty()) return {};
  std::optional<std::uint64_t> length;
  for (const std::string& element : lengths) {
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
