#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <string>

#include "ble_plugin_mac/client/AnswerStream.h"

namespace hble::mac {

// The HTTP library's client, sending each request in one piece and holding each answer to its
// wait and to its limits (AnswerStream). The library writes a request's head and its body
// separately; sent as they are, the server is woken by the head and sleeps again until the
// body follows. The answer is taken as it came: the plug-in asks for no content coding, so
// none is undone.
class CoalescingClient : public httplib::ClientImpl {
 public:
  CoalescingClient(const std::string& host, int port);

  // Opens the next connection now when the server has closed the last one (the helper keeps
  // a connection for a limited number of requests): the server accepts it and gets ready for
  // the next request while the caller goes on, not while that request waits. A connection
  // that does not open is left to the next request, which reports it as usual.
  void connectAhead();

  // For a request whose answer may take several attempts (HeldExchange), on the client's
  // connection outside the library's own request handling:
  // Opens the connection unless it is open; the library's error when it does not open.
  httplib::Error openConnection();
  // Whether the open connection has bytes to read, or has ended.
  bool connectionHasNews() const;
  // Writes `request` (unless `held` says it went out already) and reads its answer within
  // `answerWait`; true with `response` filled when the whole answer came. When it is false,
  // the connection is closed, unless the wait ran out after the request went out
  // (`waitRanOut`), so that a later attempt may read on.
  bool exchange(httplib::Request& request, httplib::Response& response, HeldExchange& held,
                std::chrono::microseconds answerWait, bool& waitRanOut);

 private:
  bool process_socket(const Socket& socket,
                      std::function<bool(httplib::Stream& strm)> callback) override;
};

}  // namespace hble::mac
