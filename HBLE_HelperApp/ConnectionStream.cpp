#include "helper/ConnectionStream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace helper {
namespace {

// The address and port at one end of the socket, as the library reports them.
void describe(int socket, bool remote, std::string& address, int& port) {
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

int milliseconds(std::chrono::microseconds limit) {
  const auto rounded_up = (limit.count() + 999) / 1000;
  return static_cast<int>(std::min<long long>(rounded_up, 24LL * 3600 * 1000));
}

}  // namespace

ConnectionStream::ConnectionStream(int socket, int stopDescriptor, const Limits& limits)
    : socket_(socket), stop_(stopDescriptor), limits_(limits) {
  describe(socket_, true, remoteAddress_, remotePort_);
  describe(socket_, false, localAddress_, localPort_);
}

bool ConnectionStream::waitForRequest(std::chrono::milliseconds idle) {
  if (mustClose() || !flush()) return false;
  return buffered() > 0 || waitFor(POLLIN, idle);
}

void ConnectionStream::beginRequest() {
  head_.clear();
  inHead_ = true;
  bodyAllowance_ = limits_.largestBody;
}

bool ConnectionStream::waitFor(short events, std::chrono::microseconds limit) const {
  const bool stopEndsWait = (events & POLLIN) != 0;
  pollfd ready[2] = {{socket_, events, 0}, {stop_, POLLIN, 0}};
  int n;
  do {
    n = ::poll(ready, stopEndsWait ? 2 : 1, milliseconds(limit));
  } while (n < 0 && errno == EINTR);
  // A closed or failed socket counts as ready: the read or write that follows reports it.
  return n > 0 && ready[1].revents == 0 && ready[0].revents != 0;
}

bool ConnectionStream::is_readable() const {
  return buffered() > 0 || waitFor(POLLIN, limits_.readTimeout);
}

bool ConnectionStream::is_writable() const {
  return waitFor(POLLOUT, limits_.writeTimeout);
}

ssize_t ConnectionStream::fill() {
  // A client may wait for what was written (an interim answer) before it sends more.
  if (!flush()) return -1;
  // The rest of a request usually follows its start at once: take it without a wait.
  ssize_t n;
  do {
    n = ::recv(socket_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    if (!waitFor(POLLIN, limits_.readTimeout)) return -1;
    do {
      n = ::recv(socket_, buffer_.data(), buffer_.size(), 0);
    } while (n < 0 && errno == EINTR);
  }
  if (n > 0) {
    begin_ = 0;
    end_ = static_cast<std::size_t>(n);
  }
  return n;
}

ssize_t ConnectionStream::read(char* ptr, std::size_t size) {
  if (failed_ || bodyTooLarge_) return -1;
  if (size == 0) return 0;
  if (buffered() == 0) {
    const ssize_t n = fill();
    if (n <= 0) {
      failed_ = true;
      return n;
    }
  }
  std::size_t n = std::min(size, buffered());
  if (inHead_) {
    // Byte by byte up to the blank line, so that no byte of the body lands in the head.
    std::size_t taken = 0;
    while (taken < n && inHead_) {
      head_.push_back(buffer_[begin_ + taken++]);
      const std::string_view seen(head_);
      if (seen.size() >= 3 && seen.substr(seen.size() - 3) == "\n\r\n") inHead_ = false;
    }
    if (inHead_ && head_.size() > kLargestHead) {
      failed_ = true;
      return -1;
    }
    n = taken;
  } else {
    if (bodyAllowance_ == 0) {
      bodyTooLarge_ = true;
      return -1;
    }
    n = std::min(n, bodyAllowance_);
    bodyAllowance_ -= n;
  }
  std::memcpy(ptr, buffer_.data() + begin_, n);
  begin_ += n;
  return static_cast<ssize_t>(n);
}

ssize_t ConnectionStream::write(const char* ptr, std::size_t size) {
  if (sendFailed_) return -1;
  if (unsent_.size() + size > kLargestUnsent) {
    if (!flush()) return -1;
    // Too large to gather: it goes out as it is.
    if (size > kLargestUnsent) return sendAll(ptr, size) ? static_cast<ssize_t>(size) : -1;
  }
  unsent_.append(ptr, size);
  return static_cast<ssize_t>(size);
}

bool ConnectionStream::flush() {
  if (unsent_.empty()) return !sendFailed_;
  const bool sent = !sendFailed_ && sendAll(unsent_.data(), unsent_.size());
  unsent_.clear();
  return sent;
}

bool ConnectionStream::sendAll(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(socket_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
               waitFor(POLLOUT, limits_.writeTimeout)) {
      continue;
    } else {
      sendFailed_ = true;
      return false;
    }
  }
  return true;
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  ip = remoteAddress_;
  port = remotePort_;
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
  ip = localAddress_;
  port = localPort_;
}

}  // namespace helper
