#pragma once

#include <string>

#include "fmx/FMX.h"
#include "net_plugin/udp/LocalAddress.h"

namespace halyon {

// How Hyon_Send sends one datagram.
struct UdpParameters {
  std::string host;
  int port = 0;
  int encoding = 1;
  // Empty: the encoding's default terminator.
  fmx::Text terminator;
  bool autoconvert = true;
  fmx::Text localTerminator;
  long timeout = 60;
  int socketType = 0;
  std::string multicastGroup;
  std::string broadcastSubnet;
  int ttl = 60;
  // Where the multicast interface's address is learned; tests use a loopback address.
  std::string localAddressProbe = kLocalAddressProbe;
};

// Builds the datagram from `data` (with autoconvert each local terminator becomes the
// terminator; the terminator is appended) and sends it: to the host, the multicast group or the
// broadcast subnet by socket type, or through the server helper on a server host. Failures are
// recorded as the last error (result "?"); success leaves the result as the caller set it.
void processUDPParameters(const UdpParameters& udp, const fmx::Text& data, fmx::Data& result,
                          const fmx::ExprEnv& environment);

}  // namespace halyon
