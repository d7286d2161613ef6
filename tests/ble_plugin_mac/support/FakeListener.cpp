/*
 * Makes the listening socket on a port the system chooses (bind with port 0, read back by
 * getsockname) and the wake pipe, closing whatever was made if any step fails.
 */
#include "FakeListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace hble::mac::testing {

FakeListener::FakeListener() {
  if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 ||
      ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener_ >= 0) ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
}

FakeListener::~FakeListener() {
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

// The byte is never read back, so the pipe stays readable for every later poll.
void FakeListener::wake() const {
  const char stop = 's';
  (void)!::write(wake_[1], &stop, 1);
}

}  // namespace hble::mac::testing
