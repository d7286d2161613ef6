#include "support/Loopback.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <stdexcept>

namespace halyon_testing {
namespace {

// The time left is recomputed on each pass, so a restart after EINTR does not extend the wait.
// Less than 1 ms left truncates to 0 and counts as timed out. poll also reports a closed peer as
// ready, and recv then returns 0.
bool waitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

PeerSocket::~PeerSocket() { close(); }

// The self check matters: without it, close() would shut our own descriptor and then release()
// would hand back -1.
PeerSocket& PeerSocket::operator=(PeerSocket&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

// The caller takes ownership; the destructor will no longer close it.
int PeerSocket::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void PeerSocket::close() {
  // Resetting to -1 makes a second close, or the destructor after close, do nothing.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool PeerSocket::sendAll(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
    // would end the test process. A return of 0 also counts as failure, which prevents an endless
    // loop.
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

std::string PeerSocket::readExactly(std::size_t count, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::string out;
  char buffer[65536];
  while (out.size() < count && waitReadable(fd_, deadline)) {
    // Asks for at most the bytes still missing, so anything past `count` stays in the socket.
    const std::size_t want = std::min(sizeof buffer, count - out.size());
    const ssize_t n = ::recv(fd_, buffer, want, 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

std::string PeerSocket::readUntilClosed(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::string out;
  char buffer[65536];
  // Stops on end of stream, a recv error, or the deadline, and returns whatever was read until
  // then.
  while (waitReadable(fd_, deadline)) {
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

bool PeerSocket::staysQuiet(std::chrono::milliseconds wait) {
  // A close by the peer makes the socket readable, so it counts as not quiet.
  return !waitReadable(fd_, std::chrono::steady_clock::now() + wait);
}

void PeerSocket::resetConnection() {
  // Linger on with a zero timeout makes close() send RST instead of FIN.
  const linger hard{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close();
}

LoopbackListener::LoopbackListener(int backlog) {
  socket_ = PeerSocket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int yes = 1;
  ::setsockopt(socket_.fd(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  // Port 0 lets the system choose; getsockname below reads back the port it picked.
  sockaddr_in address = loopback(0);
  if (::bind(socket_.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket_.fd(), backlog) != 0) {
    // Throws rather than leaving a listener without a port.
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  socklen_t length = sizeof address;
  ::getsockname(socket_.fd(), reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
}

PeerSocket LoopbackListener::accept(std::chrono::milliseconds wait) {
  if (!waitReadable(socket_.fd(), std::chrono::steady_clock::now() + wait)) return PeerSocket();
  return PeerSocket(::accept4(socket_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
}

PeerSocket connectToLoopback(int port) {
  PeerSocket peer(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in address = loopback(port);
  if (::connect(peer.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return PeerSocket();
  }
  return peer;
}

int unusedPort() {
  PeerSocket probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address = loopback(0);
  // Returns 0 when bind fails; the port is released when `probe` is destroyed on return.
  if (::bind(probe.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 0;
  socklen_t length = sizeof address;
  ::getsockname(probe.fd(), reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

int threadCount() {
  int count = 0;
  // /proc/self/task has one entry per thread; names starting with '.' skip "." and "..". The count
  // is 0 if the directory cannot be opened.
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(tasks)) count += entry->d_name[0] != '.';
    ::closedir(tasks);
  }
  return count;
}

}  // namespace halyon_testing
