/*
 * Wraps POSIX TCP sockets on 127.0.0.1. Connection owns one descriptor, moved and never copied,
 * and loops send and recv until the wanted amount has gone through, retrying on EINTR. Listener
 * binds port 0 so the kernel picks a free port, reads it back with getsockname, and hands accepted
 * sockets over as Connections. TCP_NODELAY is set on sockets from both open and accept.
 */
#include "Sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace bench {
namespace {

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

void noDelay(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // Closing first releases this object's own socket; the self-check keeps a self-move from
    // closing the descriptor it would take.
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Connection Connection::open(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  const sockaddr_in address = loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return {};
  }
  noDelay(fd);
  return Connection(fd);
}

bool Connection::sendAll(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE.
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool Connection::receiveSome(std::string& into) {
  char chunk[65536];
  for (;;) {
    const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    into.append(chunk, static_cast<std::size_t>(got));
    return true;
  }
}

bool Connection::receiveExactly(std::size_t count, std::string& into) {
  const std::size_t start = into.size();
  // Reads straight into the string's storage; on failure it is cut back to what arrived, so asking
  // 100 with 40 received leaves start + 40.
  into.resize(start + count);
  std::size_t have = 0;
  while (have < count) {
    const ssize_t got = ::recv(fd_, into.data() + start + have, count - have, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      into.resize(start + have);
      return false;
    }
    have += static_cast<std::size_t>(got);
  }
  return true;
}

void Connection::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Listener::Listener(int backlog) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::listen(fd_, backlog) == 0 &&
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    // port_ stays 0 if any step failed.
    port_ = ntohs(address.sin_port);
  }
}

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
}

Connection Listener::accept() {
  const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return {};
  noDelay(fd);
  return Connection(fd);
}

// On Linux this makes a blocked accept4 fail, so accept() returns an unconnected Connection.
void Listener::shutdown() { ::shutdown(fd_, SHUT_RDWR); }

int freeLoopbackPort() {
  // The probe closes on return, freeing the port for the caller to bind.
  const Listener probe;
  return probe.port();
}

}  // namespace bench
