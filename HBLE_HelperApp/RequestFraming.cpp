#include "helper/RequestFraming.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ble_api/HeadLines.h"
#include "fm_text/Lowercase.h"

namespace helper {
namespace {

constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The values of the framing headers of a head, one per line that carries the header, as they
// came (an empty value kept): gathered in one walk of the head.
struct FramingLines {
  std::vector<std::string_view> transferEncoding;
  std::vector<std::string_view> contentLength;
};

FramingLines framingLines(std::string_view head) {
  FramingLines lines;
  ble::link::forEachHeaderLine(head, [&](std::string_view line) {
    if (const auto value = ble::link::headerValue(line, "transfer-encoding")) {
      lines.transferEncoding.push_back(*value);
    } else if (const auto length = ble::link::headerValue(line, "content-length")) {
      lines.contentLength.push_back(*length);
    }
    return true;
  });
  return lines;
}

// The elements of the header values, in order, trimmed (empty ones kept, an empty value as one
// empty element).
std::vector<std::string> listElements(const std::vector<std::string_view>& values) {
  std::vector<std::string> elements;
  for (std::string_view value : values) {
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

BodyFraming chunkedFraming(const httplib::Request& request, const FramingLines& lines) {
  std::vector<std::string> codings = listElements(lines.transferEncoding);
  for (std::string& coding : codings) coding = fmtext::lowercasedAscii(coding);
  BodyFraming framing;
  // What the library reads as chunked: one header whose whole value is the word.
  if (lines.transferEncoding.size() == 1 && codings.size() == 1 && codings.front() == "chunked") {
    framing.kind = BodyFraming::Kind::chunked;
    // A length beside the chunks is the mark of a request that another reader frames
    // differently; an HTTP/1.0 reader does not know chunks at all.
    framing.closeAfterAnswer = !lines.contentLength.empty() || request.version == "HTTP/1.0";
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
  const FramingLines lines = framingLines(head);
  if (!lines.transferEncoding.empty()) return chunkedFraming(request, lines);
  const std::vector<std::string> lengths = listElements(lines.contentLength);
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
