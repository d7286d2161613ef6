#include "helper/ConnectionServer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "helper/ConnectionStream.h"

namespace helper {
namespace {

// The connection the calling worker thread is serving. The library calls the routing hooks
// on that thread, from inside process_request, and gives them no other way to reach it.
thread_local ConnectionStream* servedHere = nullptr;

struct Serving {
  explicit Serving(ConnectionStream& stream) { servedHere = &stream; }
  ~Serving() { servedHere = nullptr; }
  Serving(const Serving&) = delete;
  Serving& operator=(const Serving&) = delete;
};

std::chrono::microseconds duration(time_t seconds, time_t microseconds) {
  return std::chrono::seconds(seconds) + std::chrono::microseconds(microseconds);
}

}  // namespace

ConnectionServer::ConnectionServer() : stopEvent_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    ConnectionStream* stream = servedHere;
    // A request that announces neither a length nor chunks has no body: reading one until
    // the client closes would hold the answer for the read timeout.
    if (stream && !request.has_header("Content-Length") &&
        !request.has_header("Transfer-Encoding"))
      stream->bodyEndsWithHead();
    const int refusal = gate_ && stream ? gate_(request, stream->head()) : 0;
    if (refusal == 0) return HandlerResponse::Unhandled;
    response.status = refusal;
    stream->closeAfterAnswer();
    return HandlerResponse::Handled;
  });
  set_error_handler(HandlerWithResponse([](const httplib::Request&, httplib::Response& response) {
    const ConnectionStream* stream = servedHere;
    if (stream == nullptr) return HandlerResponse::Unhandled;
    // A body over the limit without a Content-Length fails while it is read, which the
    // library answers as a bad request; it is the same refusal as one announced too large.
    if (stream->bodyTooLarge()) response.status = 413;
    if (stream->mustClose() && !response.has_header("Connection"))
      response.set_header("Connection", "close");
    return HandlerResponse::Unhandled;
  }));
}

ConnectionServer::~ConnectionServer() {
  if (stopEvent_ >= 0) ::close(stopEvent_);
}

void ConnectionServer::stop() {
  stopping_.store(true);
  const std::uint64_t one = 1;
  if (stopEvent_ >= 0) {
    // A counter this far from its maximum always takes the write.
    [[maybe_unused]] const ssize_t written = ::write(stopEvent_, &one, sizeof one);
  }
  httplib::Server::stop();
}

bool ConnectionServer::process_and_close_socket(socket_t sock) {
  // Answers go out at once instead of waiting for the client's delayed acknowledgement.
  const int yes = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  {
    ConnectionStream stream(
        sock, stopEvent_,
        {duration(read_timeout_sec_, read_timeout_usec_),
         duration(write_timeout_sec_, write_timeout_usec_), payload_max_length_});
    const Serving serving(stream);
    const auto idle = std::chrono::seconds(keep_alive_timeout_sec_);
    for (std::size_t served = 0; served < keep_alive_max_count_; ++served) {
      if (stopping_.load() || !stream.waitForRequest(idle)) break;
      stream.beginRequest();
      const bool last = served + 1 == keep_alive_max_count_;
      bool clientCloses = false;
      const bool answered = process_request(stream, last, clientCloses, nullptr);
      // The answer leaves now, in one piece, also when the request failed.
      const bool sent = stream.flush();
      if (!answered || !sent || clientCloses || stream.mustClose()) break;
    }
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return true;
}

}  // namespace helper
