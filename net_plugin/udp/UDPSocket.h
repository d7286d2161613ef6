#pragma once

namespace halyon {

// One IPv4 datagram socket, closed when the holder goes.
class UDPSocket {
 public:
  UDPSocket() = default;
  ~UDPSocket() { close(); }
  UDPSocket(const UDPSocket&) = delete;
  UDPSocket& operator=(const UDPSocket&) = delete;

  // Opens the socket; false when the system refuses one.
  bool open();
  void close();

  int descriptor() const { return socket_; }
  bool isOpen() const { return open_; }

 private:
  int socket_ = -1;
  bool open_ = false;
};

}  // namespace halyon
