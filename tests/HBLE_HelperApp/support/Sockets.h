#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>

namespace helper::testing {

// A TCP socket bound to 127.0.0.1 (without SO_REUSEPORT, so nothing else can share its
// port), listening or not; closed when it goes out of scope.
class LoopbackSocket {
 public:
  explicit LoopbackSocket(bool listening, int port = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t length = sizeof address;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        (!listening || ::listen(fd_, 1) == 0) &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~LoopbackSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A port on 127.0.0.1 that was free a moment ago. It is taken below the system's range of
// ephemeral ports: the helper listens with SO_REUSEPORT, so a port the system hands to
// another test's port-0 server could otherwise end up shared by two servers, each getting
// some of the other's requests.
inline int freeLoopbackPort() {
  int ephemeralLow = 32768;
  if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) range >> ephemeralLow;
  constexpr int kFirst = 10000;
  const int count = ephemeralLow - kFirst;
  if (count <= 0) return LoopbackSocket(false).port();
  // Test processes run side by side: each starts its search elsewhere.
  static int next = static_cast<int>(::getpid() * 7919 % count);
  for (int tried = 0; tried < count; ++tried) {
    const int port = kFirst + next;
    next = (next + 1) % count;
    if (LoopbackSocket(false, port).port() == port) return port;
  }
  return 0;
}

// Whether something accepts connections on 127.0.0.1 at `port`.
inline bool acceptsConnections(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

}  // namespace helper::testing
