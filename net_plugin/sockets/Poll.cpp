/*
 * Waits on one descriptor with poll, working out the time left from the deadline on every pass, so
 * an interrupted wait resumes without running past it.
 */
#include "net_plugin/sockets/Poll.h"

#include <poll.h>

#include <cerrno>
#include <climits>

namespace halyon {

SocketWait waitForSocket(int socket, short events,
                         std::optional<std::chrono::steady_clock::time_point> deadline) {
  for (;;) {
    int timeoutMs = -1;
    if (deadline) {
      // Rounded up, so 0.3 ms left waits 1 ms instead of counting as 0 and timing out early.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return SocketWait::kTimedOut;
      timeoutMs = left.count() > INT_MAX ? INT_MAX : static_cast<int>(left.count());
    }
    pollfd entry{socket, events, 0};
    const int ready = ::poll(&entry, 1, timeoutMs);
    if (ready > 0) return (entry.revents & POLLNVAL) ? SocketWait::kFailed : SocketWait::kReady;
    if (ready < 0 && errno != EINTR) return SocketWait::kFailed;
  }
}

}  // namespace halyon
