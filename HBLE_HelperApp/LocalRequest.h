#pragma once

#include <httplib.h>

namespace helper {

// Whether a request comes from a local program rather than from a web page: it carries no
// Origin header and exactly one Host header naming the loopback service at `port`
// ("127.0.0.1:<port>" or "localhost:<port>"). A browser always sends Origin with a
// cross-site POST and the attacker's name in Host after a DNS rebinding.
bool isLocalRequest(const httplib::Request& request, int port);

}  // namespace helper
