#pragma once

#include <cstddef>
#include <string>

#include "fmx/FMX.h"
#include "net_plugin/errors/ErrorCodes.h"
#include "net_plugin/udp/LocalAddress.h"

namespace halyon {

// Sends `bytes` as one datagram to `destination`, a dotted IPv4 address (never a host name),
// and `port`, with the IP time-to-live `ttl`. Socket types: 0 unicast; 1 multicast to the
// group `destination`, with the multicast time-to-live `ttl`, from the interface of
// getLocalIP1(localAddressProbe); 2 broadcast to the subnet address `destination`.
// A failure records kUdpSendFailed with its reason as the session's last error, sets the result
// to "?" and answers false; success leaves the result as it was.
bool sendUDPPacket(int socketType, const std::string& destination, int port, const char* bytes,
                   std::size_t size, int ttl, fmx::Data& result, const fmx::ExprEnv& environment,
                   const std::string& localAddressProbe = kLocalAddressProbe);

}  // namespace halyon
