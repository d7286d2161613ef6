#include "ble_plugin_mac/client/CoalescingClient.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "ble_api/LinkSocket.h"

namespace hble::mac {
namespace {

using std::chrono::microseconds;

microseconds duration(time_t seconds, time_t micros) {
  return std::chrono::seconds(seconds) + microseconds(micros);
}

// Whether `socket` became ready for `events` within `limit` (a failed or closed socket counts
// as ready: the call that follows reports it).
bool waitFor(int socket, short events, microseconds limit) {
  pollfd ready{socket, events, 0};
  int n;
  do {
    n = ::poll(&ready, 1, ble::link::pollMilliseconds(limit));
  } while (n < 0 && errno == EINTR);
  return n > 0;
}

// One request and its answer on the client's connection.
class CoalescingStream final : public httplib::Stream {
 public:
  CoalescingStream(int socket, microseconds readTimeout, microseconds writeTimeout)
      : socket_(socket), readTimeout_(readTimeout), writeTimeout_(writeTimeout) {}

  // Sends what was written and not yet sent.
  bool flush() { return output_.flush(); }

  bool is_readable() const override {
    return begin_ < end_ || waitFor(socket_, POLLIN, readTimeout_);
  }
  bool is_writable() const override { return waitFor(socket_, POLLOUT, writeTimeout_); }

  ssize_t read(char* ptr, std::size_t size) override {
    // The answer comes only once the whole request is out.
    if (!flush()) return -1;
    if (begin_ == end_) {
      if (!waitFor(socket_, POLLIN, readTimeout_)) return -1;
      ssize_t n;
      do {
        n = ::recv(socket_, buffer_.data(), buffer_.size(), 0);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return n;
      begin_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    const std::size_t n = std::min(size, end_ - begin_);
    std::memcpy(ptr, buffer_.data() + begin_, n);
    begin_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, std::size_t size) override { return output_.write(ptr, size); }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ble::link::describeEnd(socket_, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ble::link::describeEnd(socket_, false, ip, port);
  }
  int socket() const override { return socket_; }

 private:
  static constexpr std::size_t kLargestUnsent = 65536;

  int socket_;
  microseconds readTimeout_;
  microseconds writeTimeout_;
  ble::link::GatheredSends output_{socket_, kLargestUnsent,
                                   [this] { return waitFor(socket_, POLLOUT, writeTimeout_); }};
  std::array<char, 16384> buffer_{};
  std::size_t begin_ = 0, end_ = 0;
};

}  // namespace

bool CoalescingClient::process_socket(const Socket& socket,
                                      std::function<bool(httplib::Stream& strm)> callback) {
  CoalescingStream stream(socket.sock, duration(read_timeout_sec_, read_timeout_usec_),
                          duration(write_timeout_sec_, write_timeout_usec_));
  const bool done = callback(stream);
  return stream.flush() && done;
}

void CoalescingClient::connectAhead() {
  std::lock_guard lock(socket_mutex_);
  if (socket_.is_open()) return;
  httplib::Error error = httplib::Error::Success;
  create_and_connect_socket(socket_, error);
}

}  // namespace hble::mac
