/*
 * Learns the local IPv4 address by connecting a datagram socket to the probe address and reading
 * back the local address the system bound it to. Failures along the way are printed, and an empty
 * string is answered when the address cannot be read.
 */
#include "net_plugin/udp/LocalAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "net_plugin/udp/UDPSocket.h"

namespace halyon {

std::string getLocalIP1(const std::string& probeAddress) {
  UDPSocket socket;
  if (!socket.open()) {
    std::printf("Socket error\n");
    return "";
  }
  sockaddr_in probe{};
  probe.sin_family = AF_INET;
  // The port only completes the address that connect needs.
  probe.sin_port = htons(53);
  int failure = 0;
  if (::inet_pton(AF_INET, probeAddress.c_str(), &probe.sin_addr) != 1) {
    failure = EINVAL;
  } else if (::connect(socket.descriptor(), reinterpret_cast<const sockaddr*>(&probe),
                       sizeof probe) != 0) {
    failure = errno;
  }
  // A failed parse or connect is printed, and the local name is still read afterwards.
  if (failure != 0) {
    char buffer[256];
    std::printf("Error number: %d. Error message: %s\n", failure,
                ::strerror_r(failure, buffer, sizeof buffer));
  }

  sockaddr_in local{};
  socklen_t length = sizeof local;
  char text[INET_ADDRSTRLEN] = {};
  // getsockname answers the address that connect chose, and inet_ntop turns it into dotted text.
  if (::getsockname(socket.descriptor(), reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
      !::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) {
    return "";
  }
  std::printf("Local IP address is: %s\n", text);
  return text;
}

}  // namespace halyon
