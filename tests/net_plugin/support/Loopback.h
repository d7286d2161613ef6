#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

// Real sockets on 127.0.0.1 for the networking tests.
namespace halyon_testing {

// A socket the test owns; closed when it ends.
class PeerSocket {
 public:
  explicit PeerSocket(int fd = -1) : fd_(fd) {}
  ~PeerSocket();
  PeerSocket(PeerSocket&& other) noexcept : fd_(other.release()) {}
  PeerSocket& operator=(PeerSocket&& other) noexcept;

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();

  bool sendAll(const std::string& bytes);
  // Exactly `count` bytes, or what arrived before the peer closed or the wait ran out.
  std::string readExactly(std::size_t count, std::chrono::milliseconds wait = std::chrono::seconds(10));
  // Everything until the peer closes (or the wait runs out).
  std::string readUntilClosed(std::chrono::milliseconds wait = std::chrono::seconds(10));
  // True when nothing arrives within the wait.
  bool staysQuiet(std::chrono::milliseconds wait);
  // Closes with a reset instead of an orderly end.
  void resetConnection();
  void close();

 private:
  int fd_;
};

// A listening socket on 127.0.0.1 with an ephemeral port.
class LoopbackListener {
 public:
  explicit LoopbackListener(int backlog = 16);
  int port() const { return port_; }
  int fd() const { return socket_.fd(); }
  // The next peer, or an invalid socket when none comes within the wait.
  PeerSocket accept(std::chrono::milliseconds wait = std::chrono::seconds(10));

 private:
  PeerSocket socket_;
  int port_ = 0;
};

// A socket connected to 127.0.0.1:port, or an invalid one when the connect failed.
PeerSocket connectToLoopback(int port);

// A port on 127.0.0.1 that nothing listens on (bound once, then released).
int unusedPort();

// The number of threads of this process.
int threadCount();

// Repeats `done` until it holds or the wait runs out; true when it held.
template <typename Condition>
bool eventually(Condition done, std::chrono::milliseconds wait = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    struct timespec pause { 0, 2000000 };
    nanosleep(&pause, nullptr);
  }
  return true;
}

}  // namespace halyon_testing
