#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>
#include <string_view>

namespace helper {

// The HTTP library's server, serving each accepted connection itself: TCP_NODELAY on every
// accepted socket, one stream for all requests of a connection, a gate that judges each
// request before its body is read, a size limit that holds for every kind of body, and idle
// connections that end at once when the server stops.
class ConnectionServer : public httplib::Server {
 public:
  // Judges a request from its parsed headers and from its head as it came (the library drops
  // some header lines and renames others): 0 lets it through, any other value is the status
  // that refuses it. A refused request's body is never read: its connection closes after the
  // answer.
  using Gate = std::function<int(const httplib::Request& request, std::string_view head)>;

  ConnectionServer();
  ~ConnectionServer() override;
  ConnectionServer(const ConnectionServer&) = delete;
  ConnectionServer& operator=(const ConnectionServer&) = delete;

  // Set before listening.
  void setGate(Gate gate) { gate_ = std::move(gate); }

  // Ends the accept loop and every idle connection; a request being served finishes first.
  // (Hides the library's stop, which would leave idle connections waiting out their
  // keep-alive time.)
  void stop();

 private:
  bool process_and_close_socket(socket_t sock) override;

  Gate gate_;
  // Readable once the server stops; every connection waits on it too.
  int stopEvent_;
  std::atomic<bool> stopping_{false};
};

}  // namespace helper
