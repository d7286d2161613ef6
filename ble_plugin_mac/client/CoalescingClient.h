#pragma once

#include <httplib.h>

#include <functional>
#include <string>

namespace hble::mac {

// The HTTP library's client, sending each request in one piece. The library writes a
// request's head and its body separately; sent as they are, the server is woken by the head
// and sleeps again until the body follows. Here what is written is gathered until the answer
// is read (or the gathered bytes grow large), and the answer is read in large pieces from a
// buffer of the connection's own.
class CoalescingClient : public httplib::ClientImpl {
 public:
  CoalescingClient(const std::string& host, int port) : httplib::ClientImpl(host, port) {}

  // Opens the next connection now when the server has closed the last one (the helper keeps
  // a connection for a limited number of requests): the server accepts it and gets ready for
  // the next request while the caller goes on, not while that request waits. A connection
  // that does not open is left to the next request, which reports it as usual.
  void connectAhead();

 private:
  bool process_socket(const Socket& socket,
                      std::function<bool(httplib::Stream& strm)> callback) override;
};

}  // namespace hble::mac
