#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

// What both ends of the loopback HTTP link do with their socket the same way: the helper's
// server streams and the plug-ins' client streams.
namespace ble::link {

// The largest head of a message (its first line and header lines, up to the blank line) that
// either end reads.
inline constexpr std::size_t kLargestHead = 65536;
// The largest body that either end reads, counted as its bytes come (chunk framing included).
inline constexpr std::size_t kLargestBody = 104857600;

// The address and port at one end of a connected socket (the peer's when `remote`); both are
// left as they are when the socket cannot say.
void describeEnd(int socket, bool remote, std::string& address, int& port);

// `limit` as poll()'s timeout: whole milliseconds rounded up, at most a day.
int pollMilliseconds(std::chrono::microseconds limit);

// Writes to a socket gathered and sent in one piece by flush() (or once they would pass
// `largest` bytes), so that a message's head and body leave in one segment: a peer woken by
// the head alone would go back to sleep for the body. A write too large to gather goes out as
// it is. Once a send fails nothing more is sent.
class GatheredSends {
 public:
  // `waitWritable` waits for room in the socket; false when it ran out of time.
  GatheredSends(int socket, std::size_t largest, std::function<bool()> waitWritable);

  ssize_t write(const char* data, std::size_t size);
  // Sends what was written and not yet sent; false once a send has failed.
  bool flush();
  bool failed() const { return failed_; }

 private:
  bool sendAll(const char* data, std::size_t size);

  int socket_;
  std::size_t largest_;
  std::function<bool()> waitWritable_;
  std::string unsent_;
  bool failed_ = false;
};

}  // namespace ble::link
