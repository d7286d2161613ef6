/*
 * Opens and closes one IPv4 datagram socket; open() first closes any socket held before.
 */
#include "net_plugin/udp/UDPSocket.h"

#include <sys/socket.h>
#include <unistd.h>

namespace halyon {

bool UDPSocket::open() {
  close();
  socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  open_ = socket_ >= 0;
  return open_;
}

void UDPSocket::close() {
  if (open_) ::close(socket_);
  socket_ = -1;
  open_ = false;
}

}  // namespace halyon
