#pragma once

#include <httplib.h>

#include <chrono>
#include <optional>
#include <string>

#include "ble_plugin_mac/client/CoalescingClient.h"

namespace hble::mac {

// What the helper answered to one request.
struct HelperAnswer {
  int status = 0;
  // Nothing when the answer came with a content coding: the plug-in asks for none and undoes
  // none, so such a body is not the helper's text.
  std::optional<std::string> body;
};

// The answer as the HTTP library read it.
HelperAnswer helperAnswer(httplib::Response&& response);

// The connection to the helper service on 127.0.0.1 at one port. The connection stays open
// across requests, with TCP_NODELAY, and is opened again when the helper has closed it, so a
// request costs one round trip. One request at a time.
class HelperClient {
 public:
  // `connectTimeout`: nothing keeps the HTTP library's default.
  HelperClient(int port, std::optional<std::chrono::seconds> connectTimeout);
  HelperClient(const HelperClient&) = delete;
  HelperClient& operator=(const HelperClient&) = delete;

  // POSTs `body` as "application/json" to `path` and waits for the whole answer at most
  // `answerTimeout` from the moment the request went out. Nothing when no answer came:
  // nothing listens, the connection broke, the wait ran out, or the answer passed the limits
  // of an answer.
  std::optional<HelperAnswer> post(const std::string& path, const std::string& body,
                                   std::chrono::microseconds answerTimeout);

  // A request whose answer may be taken by a later call (its bytes kept in `held`): sends it
  // when `held` says it has not gone out, connecting first when needed, and reads its answer
  // for what is left of `wait`, counted from this call (a wait of zero takes what has come).
  enum class Progress {
    answered,  // `answer` holds the answer
    waiting,   // the request is out and its answer has not all come: call again later
    noAnswer,  // the connection ended, or the connect or the answer passed its limits
    refused,   // nothing accepted the connection
  };
  Progress postHeld(const std::string& path, const std::string& body, HeldExchange& held,
                    std::chrono::microseconds wait, std::optional<HelperAnswer>& answer);
  // Whether the connection of a held request has something to read, or has ended.
  bool hasNews() const { return http_.connectionHasNews(); }
  // Gives up the held request with its connection.
  void abandon() { http_.stop(); }

  int port() const { return port_; }

 private:
  int port_;
  CoalescingClient http_;
  // When the last answer arrived: a connection the helper may be about to drop is not reused.
  std::chrono::steady_clock::time_point lastAnswer_;
};

}  // namespace hble::mac
