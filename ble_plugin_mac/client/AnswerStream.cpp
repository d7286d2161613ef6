/*
 * Serves the HTTP library as its stream on one helper connection. Writes gather in output_ until
 * the first read flushes them, and that flush starts the answer's deadline. Reads take the held
 * exchange's kept bytes when there is one, or else the stream's own buffer, both refilled by
 * fill(). Every piece passes AnswerBounds before it is copied out.
 */
#include "ble_plugin_mac/client/AnswerStream.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace hble::mac {

AnswerStream::AnswerStream(int socket, std::chrono::microseconds answerWait,
                           std::chrono::microseconds writeTimeout, HeldExchange* held)
    : socket_(socket),
      answerWait_(answerWait),
      writeTimeout_(writeTimeout),
      held_(held),
      rereading_(held != nullptr && !held->received.empty()),
      output_(socket, kLargestUnsent, [this] { return waitFor(POLLOUT, writeTimeout_); }) {}

bool AnswerStream::waitFor(short events, std::chrono::microseconds limit) const {
  pollfd ready{socket_, events, 0};
  int n;
  do {
    n = ::poll(&ready, 1, ble::link::pollMilliseconds(limit));
  } while (n < 0 && errno == EINTR);
  return n > 0;
}

bool AnswerStream::flush() {
  if (!output_.flush()) return false;
  // Only the first successful flush sets the deadline, so the flushes at the start of each later
  // read leave it where it was.
  if (!deadlineSet_) {
    // The answer's time counts from here: the request is out.
    deadlineSet_ = true;
    deadline_ = Clock::now() + answerWait_;
    if (held_ != nullptr) held_->requestSent = true;
  }
  return true;
}

bool AnswerStream::waitForAnswer() const {
  const auto left = std::max(Clock::duration::zero(), deadline_ - Clock::now());
  const bool ready =
      waitFor(POLLIN, std::chrono::duration_cast<std::chrono::microseconds>(left));
  if (!ready) waitRanOut_ = true;
  return ready;
}

bool AnswerStream::is_readable() const {
  if (begin_ < end_ || (held_ != nullptr && replayed_ < held_->received.size())) return true;
  // Before the request is out no deadline exists yet, so the full answer wait is used.
  return deadlineSet_ ? waitForAnswer() : waitFor(POLLIN, answerWait_);
}

bool AnswerStream::is_writable() const { return waitFor(POLLOUT, writeTimeout_); }

ssize_t AnswerStream::fill() {
  for (;;) {
    // Past the deadline nothing more is read, however fast it comes.
    if (Clock::now() >= deadline_ || !waitForAnswer()) {
      waitRanOut_ = true;
      return -1;
    }
    ssize_t n;
    do {
      n = ::recv(socket_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    // poll said ready but recv found nothing: back to waiting, still against the same deadline.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n > 0) {
      // With a held exchange the bytes go to held_->received, so a later attempt can replay them;
      // begin_ and end_ serve only streams without one.
      if (held_ != nullptr) {
        if (!held_->answerBegan) held_->answerBegan = Clock::now();
        held_->received.append(buffer_.data(), static_cast<std::size_t>(n));
      } else {
        begin_ = 0;
        end_ = static_cast<std::size_t>(n);
      }
    }
    return n;
  }
}

ssize_t AnswerStream::read(char* ptr, std::size_t size) {
  // The answer comes only once the whole request is out.
  if (!flush()) return -1;
  if (size == 0) return 0;
  // A held answer is read from what has come so far, then from what comes now.
  const bool fromHeld = held_ != nullptr;
  const std::size_t available = fromHeld ? held_->received.size() - replayed_ : end_ - begin_;
  if (available == 0) {
    if (rereading_) {
      // The answer so far is read again: the wait for what follows starts now.
      rereading_ = false;
      deadline_ = Clock::now() + answerWait_;
    }
    const ssize_t n = fill();
    // Zero means the helper closed the connection, and negative means the wait ran out or recv
    // failed; either goes straight to the library.
    if (n <= 0) return n;
  }
  const char* from = fromHeld ? held_->received.data() + replayed_ : buffer_.data() + begin_;
  const std::size_t left = fromHeld ? held_->received.size() - replayed_ : end_ - begin_;
  // AnswerBounds may admit fewer bytes than offered, for example only those up to the head's end;
  // admitting none fails the read.
  const std::size_t n = bounds_.admit(std::string_view(from, std::min(size, left)));
  if (n == 0) return -1;
  std::memcpy(ptr, from, n);
  (fromHeld ? replayed_ : begin_) += n;
  return static_cast<ssize_t>(n);
}

void AnswerStream::forgetInterimAnswers() {
  if (held_ == nullptr) return;
  const auto interim = static_cast<std::size_t>(bounds_.interimBytes());
  // Every interim byte has already been handed on, so replayed_ is at least their count and moves
  // back by it to stay on the same byte.
  held_->received.erase(0, interim);
  replayed_ -= interim;
}

ssize_t AnswerStream::write(const char* ptr, std::size_t size) {
  // A request sent by an earlier attempt is not sent again.
  if (held_ != nullptr && held_->requestSent) return static_cast<ssize_t>(size);
  return output_.write(ptr, size);
}

void AnswerStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  ble::link::describeEnd(socket_, true, ip, port);
}

void AnswerStream::get_local_ip_and_port(std::string& ip, int& port) const {
  ble::link::describeEnd(socket_, false, ip, port);
}

}  // namespace hble::mac
