#pragma once

#include <chrono>
#include <optional>

// Waiting on one socket with poll(), which has no limit on descriptor numbers.
namespace halyon {

enum class SocketWait { kReady, kTimedOut, kFailed };

// Waits until the socket reports one of `events` (POLLIN, POLLOUT), or a hang-up or error
// that the next call on it will report, or until the deadline; no deadline waits for as long
// as it takes. Interrupted waits resume.
SocketWait waitForSocket(int socket, short events,
                         std::optional<std::chrono::steady_clock::time_point> deadline);

}  // namespace halyon
