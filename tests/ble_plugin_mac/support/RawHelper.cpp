#include "RawHelper.h"

#include "FakeListener.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace hble::mac::testing {

RawHelper::RawHelper(Script script) : script_(std::move(script)) {
  acceptor_ = std::thread([this] { acceptConnections(); });
}

RawHelper::~RawHelper() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopped_.notify_all();
  // Wakes every thread blocked in waitFor, since each polls the same wake descriptor.
  listening_.wake();
  acceptor_.join();
  // The acceptor has ended: nobody adds to the list any more.
  for (std::thread& connection : connections_) connection.join();
}

int RawHelper::requests(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto found = requests_.find(path);
  return found == requests_.end() ? 0 : found->second;
}

bool RawHelper::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

bool RawHelper::waitFor(int fd, short events) {
  for (;;) {
    pollfd ready[2] = {{fd, events, 0}, {listening_.wakeRead(), POLLIN, 0}};
    const int n = ::poll(ready, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    // A poll error or any event on the wake descriptor means stop; a hang-up or error on fd counts
    // as ready, and the following recv then returns 0 or less.
    if (n < 0 || ready[1].revents != 0) return false;
    return true;
  }
}

void RawHelper::acceptConnections() {
  try {
    while (waitFor(listening_.listener(), POLLIN)) {
      const int fd = ::accept4(listening_.listener(), nullptr, nullptr, SOCK_CLOEXEC);
      // A failed accept is skipped and the loop waits again.
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  } catch (...) {
  }
}

void RawHelper::serve(int fd) {
  try {
    std::string received;
    Peer peer(*this, fd);
    for (;;) {
      // One request: its head, then as many body bytes as it announces.
      std::size_t headEnd;
      // Reads until the blank line that ends the head; bytes past it stay in received and begin
      // the next request.
      while ((headEnd = received.find("\r\n\r\n")) == std::string::npos) {
        char chunk[4096];
        if (!waitFor(fd, POLLIN)) break;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        received.append(chunk, static_cast<std::size_t>(n));
      }
      if (headEnd == std::string::npos) break;
      const std::string head = received.substr(0, headEnd);
      std::size_t bodyLength = 0;
      if (const auto at = head.find("Content-Length: "); at != std::string::npos) {
        // stoul reads the digits after the 16 characters of "Content-Length: " and stops at the
        // carriage return, so "Content-Length: 12\r\n" gives 12; a value that is not a number
        // throws and closes the connection.
        bodyLength = std::stoul(head.substr(at + 16));
      }
      // The request is complete at headEnd + 4 + bodyLength bytes: a head ending at 40 with a
      // 12-byte body needs 56.
      while (received.size() < headEnd + 4 + bodyLength) {
        char chunk[4096];
        if (!waitFor(fd, POLLIN)) break;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        received.append(chunk, static_cast<std::size_t>(n));
      }
      if (received.size() < headEnd + 4 + bodyLength) break;
      received.erase(0, headEnd + 4 + bodyLength);
      // The path is the second word of the request line: "POST /get HTTP/1.1" gives "/get".
      const auto pathStart = head.find(' ') + 1;
      const std::string path = head.substr(pathStart, head.find(' ', pathStart) - pathStart);
      int number = 0;
      {
        std::lock_guard lock(mutex_);
        // Counts are per path across all connections and start at 1.
        number = ++requests_[path];
      }
      if (!script_(peer, path, number)) break;
    }
  } catch (...) {
  }
  ::close(fd);
}

bool RawHelper::Peer::send(std::string_view bytes) {
  while (!bytes.empty()) {
    if (owner_.stopping() || !owner_.waitFor(fd_, POLLOUT)) return false;
    // MSG_NOSIGNAL keeps a closed client from raising SIGPIPE, and MSG_DONTWAIT makes a short
    // write return after a wait for room.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool RawHelper::Peer::pause(std::chrono::microseconds time) {
  std::unique_lock lock(owner_.mutex_);
  // wait_for returns the predicate's value, so a stop gives false and a full wait without one
  // gives true.
  return !owner_.stopped_.wait_for(lock, time, [this] { return owner_.stopping_; });
}

}  // namespace hble::mac::testing
