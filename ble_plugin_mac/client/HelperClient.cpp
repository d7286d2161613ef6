#include "ble_plugin_mac/client/HelperClient.h"

#include <utility>

namespace hble::mac {
namespace {

// The helper drops a connection that has been idle for 5 s. One idle for nearly that long is
// closed here first, so that a request never crosses the helper's close on the wire (it would
// be lost without an answer).
constexpr std::chrono::seconds kLongestReuse{4};

}  // namespace

HelperClient::HelperClient(int port, std::optional<std::chrono::seconds> connectTimeout)
    : port_(port), http_("127.0.0.1", port) {
  http_.set_keep_alive(true);
  http_.set_tcp_nodelay(true);
  // The helper accepts both names; this is the one the plug-in has always sent.
  http_.set_default_headers({{"Host", "localhost:" + std::to_string(port)}});
  if (connectTimeout) http_.set_connection_timeout(connectTimeout->count(), 0);
}

std::optional<HelperAnswer> HelperClient::post(const std::string& path, const std::string& body,
                                               std::chrono::microseconds readTimeout) {
  if (http_.is_socket_open() && std::chrono::steady_clock::now() - lastAnswer_ >= kLongestReuse) {
    http_.stop();
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(readTimeout);
  http_.set_read_timeout(seconds.count(), (readTimeout - seconds).count());
  auto result = http_.Post(path.c_str(), body, "application/json");
  if (!result) return std::nullopt;
  lastAnswer_ = std::chrono::steady_clock::now();
  http_.connectAhead();
  return HelperAnswer{result->status, std::move(result->body)};
}

}  // namespace hble::mac
