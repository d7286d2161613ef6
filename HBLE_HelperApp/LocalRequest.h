#pragma once

#include <httplib.h>

#include <string_view>

namespace helper {

// Whether a request comes from a local program rather than from a web page: it carries no
// Origin header and exactly one Host header naming the loopback service at `port`
// ("127.0.0.1:<port>" or "localhost:<port>"). A browser always sends Origin with a
// cross-site POST and the attacker's name in Host after a DNS rebinding.
// `head` is the request line and header lines as they came: the parsed request loses header
// lines with an empty value and keeps a name with blanks before its colon as another name,
// so the head must hold only well-formed header lines, none of them an Origin, and no NUL.
bool isLocalRequest(const httplib::Request& request, std::string_view head, int port);

}  // namespace helper
