#pragma once

#include <httplib.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ble_api/LinkSocket.h"
#include "helper/ChunkedBody.h"
#include "helper/RequestFraming.h"

namespace helper {

// One accepted connection as the HTTP library reads and writes it, for all of its requests
// (so bytes a client sends ahead belong to the next request, not to a stream thrown away).
// It keeps the head of the current request as it came, ends the head at the first CR or LF
// that is not part of a CR LF and once it cannot end within kLargestHead bytes, bounds what a
// request may read after its head to its body as framed, tells whether that body was read to
// its end, and stops waiting as soon as the server's stop descriptor becomes readable.
// What is written is gathered and sent by flush() (or once it fills the output buffer, or
// before the stream waits for input), so that an answer's head and body leave in one segment:
// a client woken by the head alone would go back to sleep for the body.
class ConnectionStream final : public httplib::Stream {
 public:
  struct Limits {
    std::chrono::microseconds readTimeout;
    std::chrono::microseconds writeTimeout;
    // Bytes a request may read after its head: its body, chunk framing included.
    std::size_t largestBody;
  };
  // The head of a request beyond this is not a request the service can serve.
  static constexpr std::size_t kLargestHead = ble::link::kLargestHead;

  // Neither descriptor is owned.
  ConnectionStream(int socket, int stopDescriptor, const Limits& limits);

  // Waits up to `idle` for the next request to begin; false when the client went quiet, the
  // server is stopping or the connection failed.
  bool waitForRequest(std::chrono::milliseconds idle);
  // Starts the next request: an empty head, a fresh body allowance, no body until one is
  // expected.
  void beginRequest();
  // The current request was judged fit to serve and its body is framed so: reads after its
  // head end where the body ends, and fail where its chunk framing breaks.
  void expectBody(const BodyFraming& framing);
  // The current request was judged and every byte of its body has been read: what follows
  // on the connection is the next request.
  bool bodyReadToItsEnd() const;
  // Sends what was written and not yet sent; false when the connection failed or the client
  // took nothing for the write timeout.
  bool flush();

  // The connection ends after an answer while the client may still send and the answer can
  // still reach it: it must end in stages (see EndingConnections), not at once.
  bool shouldLinger() const;

  // The request line and header lines read so far, as they came, up to the blank line.
  std::string_view head() const { return head_; }
  // The body read past its allowance, or a chunk announced more than was left of it; the
  // rest of it was not read.
  bool bodyTooLarge() const { return bodyTooLarge_; }
  // The head reached kLargestHead bytes without ending: reading it stopped there.
  bool headTooLarge() const { return headTooLarge_; }
  // The connection cannot carry another request: part of this one may still be unread.
  void closeAfterAnswer() { closeAfterAnswer_ = true; }
  bool mustClose() const {
    return closeAfterAnswer_ || bodyTooLarge_ || headTooLarge_ || headMalformed_ || failed_ ||
           output_.failed();
  }

  // httplib::Stream
  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, std::size_t size) override;
  ssize_t write(const char* ptr, std::size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  int socket() const override { return socket_; }

 private:
  // Waits for the socket to be ready for `events`; false at the time limit, and for reading
  // also when the server stops (an answer being written still goes out).
  bool waitFor(short events, std::chrono::microseconds limit) const;
  // Reads more bytes from the socket into the buffer; answers what recv answered.
  ssize_t fill();
  std::size_t buffered() const { return end_ - begin_; }
  // Every byte of the body as framed has been read (or there is none).
  bool bodyEnded() const;

  int socket_;
  int stop_;
  Limits limits_;
  std::string remoteAddress_, localAddress_;
  int remotePort_ = -1, localPort_ = -1;

  std::array<char, 16384> buffer_{};
  std::size_t begin_ = 0, end_ = 0;
  // Written, not yet sent; never more than kLargestUnsent bytes.
  static constexpr std::size_t kLargestUnsent = 16384;
  ble::link::GatheredSends output_;

  std::string head_;
  bool inHead_ = true;
  // Reading the head stopped where it went wrong (a reader then sees the end of what came):
  // at a CR or LF outside a CR LF, or once it reached kLargestHead bytes without ending.
  bool headMalformed_ = false;
  bool headTooLarge_ = false;
  bool judged_ = false;
  BodyFraming::Kind framing_ = BodyFraming::Kind::none;
  std::uint64_t lengthLeft_ = 0;
  ChunkedBody chunked_;
  std::size_t bodyAllowance_ = 0;
  bool bodyTooLarge_ = false;
  bool closeAfterAnswer_ = false;
  bool failed_ = false;  // reading failed (an answer may still go out)
  bool answered_ = false;  // something was written: an answer the client may not have read
  bool peerClosed_ = false;  // the client closed its side: nothing more can come
};

}  // namespace helper
