/*
 * Socket helpers shared by both ends of the link: reading one end's address and port, turning a
 * time limit into a poll() timeout, and GatheredSends, which collects writes in one string and
 * sends them with non-blocking send calls. write() appends until the next piece would pass the
 * limit and then flushes. flush() and an oversized write both go through sendAll, which loops over
 * partial sends and waits through the callback when the socket is full. The first failed send sets
 * a flag that makes every later write and flush fail without touching the socket.
 */
#include "ble_api/LinkSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace ble::link {

// The storage fits either family. For a family other than IPv4 or IPv6, the port is left alone but
// the address becomes empty, since `text` stays zeroed.
void describeEnd(int socket, bool remote, std::string& address, int& port) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  auto* any = reinterpret_cast<sockaddr*>(&storage);
  if ((remote ? ::getpeername(socket, any, &length) : ::getsockname(socket, any, &length)) != 0)
    return;
  char text[INET6_ADDRSTRLEN] = {};
  if (storage.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&storage);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    port = ntohs(v4->sin_port);
  } else if (storage.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    port = ntohs(v6->sin6_port);
  }
  address = text;
}

int pollMilliseconds(std::chrono::microseconds limit) {
  // For example, 1500 µs gives (1500 + 999) / 1000 = 2 ms and 1 µs gives 1 ms, so a short limit
  // never becomes a zero timeout.
  const auto roundedUp = (limit.count() + 999) / 1000;
  return static_cast<int>(std::min<long long>(roundedUp, 24LL * 3600 * 1000));
}

GatheredSends::GatheredSends(int socket, std::size_t largest, std::function<bool()> waitWritable)
    : socket_(socket), largest_(largest), waitWritable_(std::move(waitWritable)) {}

ssize_t GatheredSends::write(const char* data, std::size_t size) {
  if (failed_) return -1;
  // For example, with `largest` 100 and 60 bytes unsent, a 50-byte write flushes the 60 and
  // gathers the 50, while a 150-byte write flushes and then goes out directly.
  if (unsent_.size() + size > largest_) {
    if (!flush()) return -1;
    if (size > largest_) return sendAll(data, size) ? static_cast<ssize_t>(size) : -1;
  }
  unsent_.append(data, size);
  return static_cast<ssize_t>(size);
}

bool GatheredSends::flush() {
  if (unsent_.empty()) return !failed_;
  // The buffer is cleared even when the send fails, so its bytes are never sent twice.
  const bool sent = !failed_ && sendAll(unsent_.data(), unsent_.size());
  unsent_.clear();
  return sent;
}

bool GatheredSends::sendAll(const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. MSG_DONTWAIT means every wait goes
    // through waitWritable_ and its time limit. A return of 0 counts as a failure.
    const ssize_t n = ::send(socket_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EINTR ||
                         ((errno == EAGAIN || errno == EWOULDBLOCK) && waitWritable_()))) {
      continue;  // interrupted, or writable again
    } else {
      failed_ = true;
      return false;
    }
  }
  return true;
}

}  // namespace ble::link
