#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>
#include <string_view>

#include "helper/EndingConnections.h"

namespace helper {

class ConnectionStream;

// The HTTP library's server, serving each accepted connection itself: TCP_NODELAY on every
// accepted socket, one stream for all requests of a connection, a gate that judges each
// request before its body is read, bodies framed strictly and held to a size limit however
// they are sent, connections that end after any answer given before the request's body was
// read to its end, connections ended after an answer that linger until the client has had its
// answers (off the worker pool, see EndingConnections), and idle connections that end at once
// when the server stops.
class ConnectionServer : public httplib::Server {
 public:
  // Judges a request from its parsed headers and from its head as it came (the library drops
  // some header lines and renames others): 0 lets it through, any other value is the status
  // that refuses it. A refused request's body is never read: its connection closes after the
  // answer. A head with a bare CR or LF is refused (400) as soon as that byte is read, a head
  // too large for the stream (414 for a request line, else 431) when it grows past the
  // limit, both before the gate is asked; a body framed in a way the service does not read,
  // after it (see RequestFraming.h).
  using Gate = std::function<int(const httplib::Request& request, std::string_view head)>;

  ConnectionServer();
  ~ConnectionServer() override;
  ConnectionServer(const ConnectionServer&) = delete;
  ConnectionServer& operator=(const ConnectionServer&) = delete;

  // Set before listening.
  void setGate(Gate gate) { gate_ = std::move(gate); }

  // Runs the accept loop until stop() or a failed accept, with the thread that ends
  // connections beside it. (Hides the library's, which knows nothing of that thread.)
  bool listen_after_bind();

  // Ends the accept loop, every idle connection and every ending one; a request being served
  // finishes first. (Hides the library's stop, which would leave idle connections waiting out
  // their keep-alive time.)
  void stop();

 private:
  bool process_and_close_socket(socket_t sock) override;
  // The gate, then the body's framing: 0 lets the request through (its body framed on
  // `stream`), any other value is the status that refuses it.
  int judge(const httplib::Request& request, ConnectionStream& stream) const;

  Gate gate_;
  // Readable once the server stops; every connection waits on it too.
  int stopEvent_;
  std::atomic<bool> stopping_{false};
  EndingConnections ending_{stopEvent_};
};

}  // namespace helper
