/*
 * Sends one IPv4 UDP datagram and records any failure as the session's last error. sendUDPPacket
 * opens a socket, checks the port and parses the destination, and sets the unicast TTL. It then
 * enables broadcast or sets the multicast TTL and outgoing interface, depending on the socket
 * type, and sends. A failing step stops the sequence at once through fail, with its own reason.
 */
#include "net_plugin/udp/UdpSend.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

#include "fm_support/LastError.h"
#include "net_plugin/udp/UDPSocket.h"

namespace halyon {

namespace {

constexpr int kMulticast = 1;
constexpr int kBroadcast = 2;

// Returns false so that each failing step can end sendUDPPacket with one return statement.
bool fail(const char* reason, fmx::Data& result, const fmx::ExprEnv& environment) {
  fm_support::setLastError(kUdpSendFailed, reason, result, environment, true, true);
  return false;
}

// True only when setsockopt reports 0; the errno of a failure is not passed on.
bool setOption(const UDPSocket& socket, int level, int name, const void* value, socklen_t length) {
  return ::setsockopt(socket.descriptor(), level, name, value, length) == 0;
}

}  // namespace

bool sendUDPPacket(int socketType, const std::string& destination, int port, const char* bytes,
                   std::size_t size, int ttl, fmx::Data& result, const fmx::ExprEnv& environment,
                   const std::string& localAddressProbe) {
  UDPSocket socket;
  if (!socket.open()) return fail("Failed to open a socket.", result, environment);

  sockaddr_in address{};
  address.sin_family = AF_INET;
  // A port out of range would otherwise wrap round to another one.
  if (port < 0 || port > 65535 ||
      ::inet_pton(AF_INET, destination.c_str(), &address.sin_addr) != 1) {
    return fail("Invalid address.", result, environment);
  }
  // htons puts the port in network byte order: port 8080 (0x1F90) is stored as the bytes 0x1F,
  // 0x90.
  address.sin_port = htons(static_cast<std::uint16_t>(port));

  // IP_TTL covers unicast and broadcast datagrams; multicast ones take their hop limit from
  // IP_MULTICAST_TTL, set below.
  if (!setOption(socket, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl)) {
    return fail("Failed to set ttl.", result, environment);
  }
  // Any socket type other than 1 or 2 gets no further option and is sent as unicast.
  if (socketType == kBroadcast) {
    const int enable = 1;
    if (!setOption(socket, SOL_SOCKET, SO_BROADCAST, &enable, sizeof enable)) {
      return fail("Failed to enable broadcast.", result, environment);
    }
  } else if (socketType == kMulticast) {
    if (!setOption(socket, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl)) {
      return fail("Failed to set ttl.", result, environment);
    }
    in_addr multicastInterface{};
    // The text from getLocalIP1 must parse as dotted IPv4, or the multicast send stops here
    // instead of using the system's default interface.
    if (::inet_pton(AF_INET, getLocalIP1(localAddressProbe).c_str(), &multicastInterface) != 1 ||
        !setOption(socket, IPPROTO_IP, IP_MULTICAST_IF, &multicastInterface,
                   sizeof multicastInterface)) {
      return fail("Failed to set multicast interface.", result, environment);
    }
  }

  // MSG_NOSIGNAL keeps this send from raising SIGPIPE. Any count short of the full size counts as
  // failure: size 1500 with 1400 sent fails.
  const ssize_t sent = ::sendto(socket.descriptor(), bytes, size, MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&address), sizeof address);
  if (sent < 0 || static_cast<std::size_t>(sent) != size) {
    return fail("Failed to send a UDP message.", result, environment);
  }
  return true;
}

}  // namespace halyon
