#include "FakeListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace hble::mac::testing {

FakeListener openFakeListener() {
  FakeListener made;
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  made.wakeRead = wake[0];
  made.wakeWrite = wake[1];
  made.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (made.listener < 0 ||
      ::bind(made.listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(made.listener, 16) != 0 ||
      ::getsockname(made.listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  made.port = ntohs(address.sin_port);
  return made;
}

}  // namespace hble::mac::testing
