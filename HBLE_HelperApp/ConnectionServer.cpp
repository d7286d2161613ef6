#include "helper/ConnectionServer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "helper/ConnectionStream.h"
#include "helper/RequestFraming.h"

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
    if (stream == nullptr) return HandlerResponse::Unhandled;
    const int refusal = judge(request, *stream);
    if (refusal == 0) return HandlerResponse::Unhandled;
    response.status = refusal;
    stream->closeAfterAnswer();
    return HandlerResponse::Handled;
  });
  set_error_handler(HandlerWithResponse([](const httplib::Request&, httplib::Response& response) {
    const ConnectionStream* stream = servedHere;
    // A body over the limit without a Content-Length fails while it is read, which the
    // library answers as a bad request; it is the same refusal as one announced too large.
    if (stream != nullptr && stream->bodyTooLarge()) response.status = 413;
    // So does a head cut off at its limit, unless its request line alone was too long (414).
    if (stream != nullptr && stream->headTooLarge() && response.status == 400) {
      response.status = 431;
    }
    return HandlerResponse::Unhandled;
  }));
  // Every answer passes here just before its head is written, also those the library gives
  // on its own before the request is judged (a request line too long, a bad Range).
  set_post_routing_handler([](const httplib::Request&, httplib::Response& response) {
    ConnectionStream* stream = servedHere;
    if (stream == nullptr) return;
    // What is left unread of a request must never be taken for the next one.
    if (!stream->bodyReadToItsEnd()) stream->closeAfterAnswer();
    if (stream->mustClose()) {
      // The library may have said so already: one Connection header.
      response.headers.erase("Connection");
      response.set_header("Connection", "close");
      response.headers.erase("Keep-Alive");
    }
  });
}

int ConnectionServer::judge(const httplib::Request& request, ConnectionStream& stream) const {
  if (gate_) {
    if (const int refusal = gate_(request, stream.head()); refusal != 0) return refusal;
  }
  const BodyFraming framing = bodyFraming(request, stream.head(), payload_max_length_);
  if (framing.refusal != 0) return framing.refusal;
  stream.expectBody(framing);
  return 0;
}

ConnectionServer::~ConnectionServer() {
  // Its thread waits on the stop descriptor.
  ending_.finish();
  if (stopEvent_ >= 0) ::close(stopEvent_);
}

bool ConnectionServer::listen_after_bind() {
  ending_.start();
  const bool served = httplib::Server::listen_after_bind();
  // The library has joined its workers: nothing more is handed over.
  ending_.finish();
  return served;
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
  bool ending = false;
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
      // An answer given before its request's body was read to its end marked the stream to
      // close (in the hook every answer passes).
      if (!answered || !sent || clientCloses || stream.mustClose()) break;
    }
    // Every end the server decides after an answer passes here (the last request, one that
    // asked to close, a refusal, a connection gone quiet), whatever the client sent by then.
    ending = !stopping_.load() && stream.shouldLinger();
  }
  if (ending) {
    // The rest of the end waits on the client, not on this worker.
    ending_.handOver(sock);
    return true;
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return true;
}

}  // namespace helper
