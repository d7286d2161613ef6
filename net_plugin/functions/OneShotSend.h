#pragma once

#include <string>

#include "fmx/FMX.h"
#include "net_plugin/options/ConnectionOptions.h"

namespace halyon {

// The most a one-shot reply may hold; a longer one is refused rather than cut.
inline constexpr std::size_t kMaxOneShotReply = 64u << 20;

// The host form of Hyon_Send over TCP (or TLS): connect, send the data, and, when the options
// wait for a reply, read it until the peer closes, the reply ends with the terminator where a
// character starts (as a line of a connection ends), or the timeout passes. The reply (with
// the terminator turned into the local terminator) or "0" is the result; failures are recorded
// as the last error. Nothing stays open afterwards.
void sendOneShot(const std::string& host, int port, const ConnectionOptions& options,
                 const fmx::Text& terminator, bool terminatorGiven, const fmx::Text& data,
                 fmx::Data& result, const fmx::ExprEnv& env);

}  // namespace halyon
