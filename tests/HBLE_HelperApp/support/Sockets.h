#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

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
// ephemeral ports, so that no other test's port-0 server is handed it in the meantime.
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

// A client connection to 127.0.0.1 that sends bytes exactly as written and reads what comes
// back, each read bounded by five seconds and each send by ten; closed when it goes out of
// scope. `receiveBuffer`, when not 0, is the size asked for the socket's receive buffer: a
// client that reads late then holds little of what the server sends.
class RawConnection {
 public:
  explicit RawConnection(int port, int receiveBuffer = 0)
      : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    timeval limit{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    timeval sendLimit{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
    if (receiveBuffer > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ =
        fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  // The peer reset the connection instead of ending it in order (seen by a read).
  bool wasReset() const { return reset_; }
  int descriptor() const { return fd_; }
  int localPort() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
  }

  // Whether every byte went out (the peer may have closed already).
  bool send(std::string_view bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Tells the peer that nothing more will be sent.
  void finishSending() { ::shutdown(fd_, SHUT_WR); }

  // Reads until `text` has arrived; answers everything read (without it at the time limit,
  // or when the peer closed first).
  std::string readUntil(std::string_view text) {
    while (received_.find(text) == std::string::npos && receive()) {
    }
    std::string answer = std::move(received_);
    received_.clear();
    return answer;
  }
  // An answer's status line and headers, up to the blank line.
  std::string readHead() { return readUntil("\r\n\r\n"); }
  // One whole answer: its head and the body its Content-Length announces (what arrived by
  // the time limit, or before the peer closed).
  std::string readAnswer() {
    std::size_t headEnd;
    while ((headEnd = received_.find("\r\n\r\n")) == std::string::npos && receive()) {
    }
    std::size_t total = received_.size();
    if (headEnd != std::string::npos) {
      constexpr std::string_view kLength = "\r\nContent-Length: ";
      const std::size_t field = received_.find(kLength);
      const std::size_t length =
          field < headEnd ? std::strtoull(received_.c_str() + field + kLength.size(), nullptr, 10)
                          : 0;
      total = headEnd + 4 + length;
      while (received_.size() < total && receive()) {
      }
    }
    std::string answer = received_.substr(0, total);
    received_.erase(0, total);
    return answer;
  }

  // Reads until the peer closes; whether it closed (an end or a reset) before the time limit.
  // The bytes that arrived before a reset are kept.
  bool closedByPeer(std::string* rest = nullptr) {
    while (receive()) {
    }
    if (rest != nullptr) *rest = std::move(received_);
    received_.clear();
    return closed_;
  }

 private:
  // One read into received_; false at the end, on a reset or at the time limit.
  bool receive() {
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      received_.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
    reset_ = n < 0 && errno == ECONNRESET;
    closed_ = n == 0 || reset_;
    return false;
  }

  int fd_;
  bool connected_ = false;
  bool closed_ = false;
  bool reset_ = false;
  std::string received_;
};

// The status line of an answer.
inline std::string statusLine(const std::string& answer) {
  return answer.substr(0, answer.find("\r\n"));
}

}  // namespace helper::testing
