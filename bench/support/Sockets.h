#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace bench {

// A TCP connection to 127.0.0.1 with TCP_NODELAY; closed once, by its owner.
class Connection {
 public:
  Connection() = default;
  explicit Connection(int fd) : fd_(fd) {}
  ~Connection() { close(); }
  Connection(Connection&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects to 127.0.0.1:port; an unconnected Connection when that fails.
  static Connection open(int port);

  bool connected() const { return fd_ >= 0; }
  bool sendAll(std::string_view bytes);
  // Reads exactly `count` bytes into `into` (appended); false at the end of the stream.
  bool receiveExactly(std::size_t count, std::string& into);
  // Reads whatever has arrived (at least one byte), appended; false at the end of the stream.
  bool receiveSome(std::string& into);
  void close();

 private:
  int fd_ = -1;
};

// A listening socket on 127.0.0.1 at a port the system chooses, queueing up to `backlog`
// peers that it has not accepted yet.
class Listener {
 public:
  explicit Listener(int backlog = 64);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int port() const { return port_; }
  // The next connection (TCP_NODELAY set), or an unconnected one once shut down.
  Connection accept();
  // Wakes a blocked accept().
  void shutdown();

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A port on 127.0.0.1 that was free a moment ago.
int freeLoopbackPort();

}  // namespace bench
