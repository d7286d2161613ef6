#pragma once

#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace helper {

// Whether every line of a request's head ends in CR LF and no CR or LF stands anywhere else.
// Readers split a head with a bare CR or LF in different places: the HTTP library skips a line
// ended by LF alone and keeps a CR inside a value, so the head the gate judges would not be the
// head the routes see.
bool linesEndInCrLf(std::string_view head);

// How the body of a request is delimited, judged from its headers as the HTTP library parsed
// them (the library reads the body by those same headers).
struct BodyFraming {
  enum class Kind { none, length, chunked };
  Kind kind = Kind::none;
  std::uint64_t length = 0;  // for Kind::length
  // 0 when the body can be read; otherwise the status that refuses the request unread.
  int refusal = 0;
  // The body can be read, but nothing after it may be taken for another request.
  bool closeAfterAnswer = false;
};

// A Transfer-Encoding other than chunked alone is refused (400 when chunked is not the final
// coding, 501 for a coding before it), as are Content-Length values that are not digits or
// disagree (400) and a length over `largestBody` (413). With both headers the body is chunked
// and the connection ends after the answer. Neither header: no body.
BodyFraming bodyFraming(const httplib::Request& request, std::size_t largestBody);

}  // namespace helper
