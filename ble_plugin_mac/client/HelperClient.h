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
  std::string body;
};

// The connection to the helper service on 127.0.0.1 at one port. The connection stays open
// across requests, with TCP_NODELAY, and is opened again when the helper has closed it, so a
// request costs one round trip. One request at a time.
class HelperClient {
 public:
  // `connectTimeout`: nothing keeps the HTTP library's default.
  HelperClient(int port, std::optional<std::chrono::seconds> connectTimeout);
  HelperClient(const HelperClient&) = delete;
  HelperClient& operator=(const HelperClient&) = delete;

  // POSTs `body` as "application/json" to `path` and waits at most `readTimeout` for the
  // answer to begin (and between its pieces). Nothing when no answer came: nothing listens,
  // the connection broke, or the wait ran out.
  std::optional<HelperAnswer> post(const std::string& path, const std::string& body,
                                   std::chrono::microseconds readTimeout);

  int port() const { return port_; }

 private:
  int port_;
  CoalescingClient http_;
  // When the last answer arrived: a connection the helper may be about to drop is not reused.
  std::chrono::steady_clock::time_point lastAnswer_;
};

}  // namespace hble::mac
