#include "helper/ConnectionStream.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ble_api/LinkSocket.h"

namespace helper {

ConnectionStream::ConnectionStream(int socket, int stopDescriptor, const Limits& limits)
    : socket_(socket),
      stop_(stopDescriptor),
      limits_(limits),
      output_(socket, kLargestUnsent, [this] { return waitFor(POLLOUT, limits_.writeTimeout); }) {
  ble::link::describeEnd(socket_, true, remoteAddress_, remotePort_);
  ble::link::describeEnd(socket_, false, localAddress_, localPort_);
}

bool ConnectionStream::waitForRequest(std::chrono::milliseconds idle) {
  if (mustClose() || !flush()) return false;
  return buffered() > 0 || waitFor(POLLIN, idle);
}

void ConnectionStream::beginRequest() {
  head_.clear();
  inHead_ = true;
  judged_ = false;
  framing_ = BodyFraming::Kind::none;
  lengthLeft_ = 0;
  chunked_ = ChunkedBody();
  bodyAllowance_ = limits_.largestBody;
}

void ConnectionStream::expectBody(const BodyFraming& framing) {
  judged_ = true;
  framing_ = framing.kind;
  lengthLeft_ = framing.length;
  if (framing.closeAfterAnswer) closeAfterAnswer_ = true;
}

bool ConnectionStream::bodyReadToItsEnd() const {
  return judged_ && !inHead_ && bodyEnded();
}

bool ConnectionStream::bodyEnded() const {
  switch (framing_) {
    case BodyFraming::Kind::none: return true;
    case BodyFraming::Kind::length: return lengthLeft_ == 0;
    case BodyFraming::Kind::chunked: return chunked_.ended();
  }
  return true;
}

bool ConnectionStream::waitFor(short events, std::chrono::microseconds limit) const {
  const bool stopEndsWait = (events & POLLIN) != 0;
  pollfd ready[2] = {{socket_, events, 0}, {stop_, POLLIN, 0}};
  int n;
  do {
    n = ::poll(ready, stopEndsWait ? 2 : 1, ble::link::pollMilliseconds(limit));
  } while (n < 0 && errno == EINTR);
  // A closed or failed socket counts as ready: the read or write that follows reports it.
  return n > 0 && ready[1].revents == 0 && ready[0].revents != 0;
}

bool ConnectionStream::is_readable() const {
  return buffered() > 0 || waitFor(POLLIN, limits_.readTimeout);
}

bool ConnectionStream::is_writable() const {
  return waitFor(POLLOUT, limits_.writeTimeout);
}

ssize_t ConnectionStream::fill() {
  // A client may wait for what was written (an interim answer) before it sends more.
  if (!flush()) return -1;
  // The rest of a request usually follows its start at once: take it without a wait.
  ssize_t n;
  do {
    n = ::recv(socket_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    if (!waitFor(POLLIN, limits_.readTimeout)) return -1;
    do {
      n = ::recv(socket_, buffer_.data(), buffer_.size(), 0);
    } while (n < 0 && errno == EINTR);
  }
  if (n > 0) {
    begin_ = 0;
    end_ = static_cast<std::size_t>(n);
  }
  if (n == 0) peerClosed_ = true;
  return n;
}

ssize_t ConnectionStream::read(char* ptr, std::size_t size) {
  if (failed_ || bodyTooLarge_) return -1;
  // A head that ended wrongly reads as ended there: the library refuses what it got.
  if (headMalformed_ || headTooLarge_) return 0;
  // What follows the body belongs to the next request. Before a request is judged its body
  // counts as empty: nothing past a head is read for an answer given without judging it.
  if (size == 0 || (!inHead_ && bodyEnded())) return 0;
  if (buffered() == 0) {
    const ssize_t n = fill();
    if (n <= 0) {
      failed_ = true;
      return n;
    }
  }
  std::size_t n = std::min(size, buffered());
  if (inHead_) {
    // Byte by byte up to the blank line, so that no byte of the body lands in the head. A CR
    // or LF outside a CR LF ends the head at once: readers split such a head in different
    // places, and one made only of LF line ends would never end. So does a head that has not
    // ended at its largest size, without waiting for a byte that cannot belong to it.
    std::size_t taken = 0;
    while (taken < n && inHead_ && !headMalformed_ && !headTooLarge_) {
      const char before = head_.empty() ? '\0' : head_.back();
      const char byte = buffer_[begin_ + taken++];
      head_.push_back(byte);
      if ((byte == '\n') != (before == '\r')) {
        headMalformed_ = true;
      } else if (byte == '\n' && head_.size() >= 3 &&
                 std::string_view(head_).substr(head_.size() - 3) == "\n\r\n") {
        inHead_ = false;
      } else if (head_.size() == kLargestHead) {
        headTooLarge_ = true;
      }
    }
    n = taken;
  } else {
    if (bodyAllowance_ == 0) {
      bodyTooLarge_ = true;
      return -1;
    }
    n = std::min(n, bodyAllowance_);
    if (framing_ == BodyFraming::Kind::length) {
      n = static_cast<std::size_t>(std::min<std::uint64_t>(n, lengthLeft_));
      lengthLeft_ -= n;
    } else {
      n = chunked_.take(std::string_view(buffer_.data() + begin_, n), bodyAllowance_);
      if (chunked_.tooLarge()) {
        bodyTooLarge_ = true;
        return -1;
      }
      if (chunked_.broken() && n == 0) {
        failed_ = true;
        return -1;
      }
    }
    bodyAllowance_ -= n;
  }
  std::memcpy(ptr, buffer_.data() + begin_, n);
  begin_ += n;
  return static_cast<ssize_t>(n);
}

ssize_t ConnectionStream::write(const char* ptr, std::size_t size) {
  if (size > 0) answered_ = true;
  return output_.write(ptr, size);
}

bool ConnectionStream::flush() {
  return output_.flush();
}

bool ConnectionStream::shouldLinger() const {
  return answered_ && !peerClosed_ && !output_.failed();
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  ip = remoteAddress_;
  port = remotePort_;
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
  ip = localAddress_;
  port = localPort_;
}

}  // namespace helper
