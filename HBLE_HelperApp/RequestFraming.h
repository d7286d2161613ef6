#pragma once

#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace helper {

// How the body of a request is delimited.
struct BodyFraming {
  enum class Kind { none, length, chunked };
  Kind kind = Kind::none;
  std::uint64_t length = 0;  // for Kind::length
  // 0 when the body can be read; otherwise the status that refuses the request unread.
  int refusal = 0;
  // The body can be read, but nothing after it may be taken for another request.
  bool closeAfterAnswer = false;
};

// Judged from the framing headers of `head`, the request's head as it came: the HTTP library
// drops a header line whose value is empty, so a parsed request can show no framing where the
// client sent one. A Transfer-Encoding other than chunked alone is refused (400 when chunked
// is not the final coding, an empty value included; 501 for a coding before it), as are
// Content-Length values that are not digits (an empty one included) or disagree (400) and a
// length over `largestBody` (413). With both headers the body is chunked and the connection
// ends after the answer, as it does for chunks sent by an HTTP/1.0 client. Neither header:
// no body.
BodyFraming bodyFraming(const httplib::Request& request, std::string_view head,
                        std::size_t largestBody);

}  // namespace helper
