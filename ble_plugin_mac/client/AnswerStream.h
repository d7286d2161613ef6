#pragma once

#include <httplib.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "ble_api/LinkSocket.h"
#include "ble_plugin_mac/client/AnswerBounds.h"

namespace hble::mac {

// A request whose answer may be read over several attempts: the answer's bytes as they came
// (less the interim answers before its head), so that a later attempt reads it again from its
// start and goes on where the socket left off.
struct HeldExchange {
  bool requestSent = false;
  std::string received;
  // When the first byte of the answer came.
  std::optional<std::chrono::steady_clock::time_point> answerBegan;
};

// One request and its answer on a connection to the helper, as the HTTP library writes and
// reads them. What is written is gathered until the answer is read (or the gathered bytes grow
// large), so the request leaves in one piece; the answer is read in large pieces from a buffer
// of the stream's own. The whole answer must come within `answerWait`, counted from the moment
// the request was sent, and within the limits of AnswerBounds; past either, reading fails,
// however fast the bytes come. Bytes already held from an earlier attempt are read again whatever
// the time, and the wait then starts for what follows: an attempt stopped in them, or left no
// time after them, would leave the next one no further on.
class AnswerStream final : public httplib::Stream {
 public:
  // `held`: the request was sent by an earlier attempt when it says so (then nothing is written
  // now), and the answer's bytes are kept there and read from there first.
  AnswerStream(int socket, std::chrono::microseconds answerWait,
               std::chrono::microseconds writeTimeout, HeldExchange* held = nullptr);

  // Sends what was written and not yet sent.
  bool flush();
  // Reading stopped because the answer's wait ran out (not because the connection ended or the
  // answer passed a limit).
  bool waitRanOut() const { return waitRanOut_; }
  // Lets go of the held interim answers read so far: the HTTP library keeps nothing of them, so
  // a later attempt need not read them again.
  void forgetInterimAnswers();

  // httplib::Stream
  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, std::size_t size) override;
  ssize_t write(const char* ptr, std::size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  int socket() const override { return socket_; }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kLargestUnsent = 65536;

  // Whether the socket became ready for `events` within `limit` (a failed or closed socket
  // counts as ready: the call that follows reports it).
  bool waitFor(short events, std::chrono::microseconds limit) const;
  // Waits until the answer's deadline for bytes to read.
  bool waitForAnswer() const;
  // Reads more bytes from the socket into the buffer; answers what recv answered.
  ssize_t fill();

  int socket_;
  std::chrono::microseconds answerWait_;
  std::chrono::microseconds writeTimeout_;
  HeldExchange* held_;
  // The bytes held from an earlier attempt are being read again.
  bool rereading_;
  ble::link::GatheredSends output_;
  // Set once the request is out.
  Clock::time_point deadline_{};
  bool deadlineSet_ = false;
  mutable bool waitRanOut_ = false;
  AnswerBounds bounds_;
  // The next byte of held_->received to read again.
  std::size_t replayed_ = 0;
  std::array<char, 16384> buffer_{};
  std::size_t begin_ = 0, end_ = 0;
};

}  // namespace hble::mac
