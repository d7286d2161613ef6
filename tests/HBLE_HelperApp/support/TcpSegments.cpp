#include "TcpSegments.h"

// The system's own headers: the C library's copy of tcp_info lacks the data segment counts.
#include <linux/in.h>
#include <linux/tcp.h>
#include <sys/socket.h>

#include <cstddef>

namespace helper::testing {

long dataSegmentsReceived(int socket) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
      length < offsetof(tcp_info, tcpi_data_segs_in) + sizeof info.tcpi_data_segs_in) {
    return -1;
  }
  return static_cast<long>(info.tcpi_data_segs_in);
}

}  // namespace helper::testing
