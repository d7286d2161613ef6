/*
 * Wraps CoalescingClient for JSON POSTs to the helper on the loopback address. It offers two
 * paths: post() for one blocking request, and postHeld() for a request resumed over several calls
 * through a HeldExchange. Both record lastAnswer_, so a connection idle for kLongestReuse or more
 * is closed before it is reused.
 */
#include "ble_plugin_mac/client/HelperClient.h"

#include <algorithm>
#include <utility>

#include "ble_plugin_mac/client/Timeouts.h"

namespace hble::mac {

HelperAnswer helperAnswer(httplib::Response&& response) {
  HelperAnswer answer{response.status, std::nullopt};
  // A body with a content coding is left out because the plug-in undoes none; the status is kept
  // either way.
  if (!response.has_header("Content-Encoding")) answer.body = std::move(response.body);
  return answer;
}

HelperClient::HelperClient(int port, std::optional<std::chrono::seconds> connectTimeout)
    : port_(port), http_("127.0.0.1", port) {
  http_.set_keep_alive(true);
  http_.set_tcp_nodelay(true);
  // The helper accepts both names; this is the one the plug-in has always sent.
  http_.set_default_headers({{"Host", "localhost:" + std::to_string(port)}});
  if (connectTimeout) http_.set_connection_timeout(connectTimeout->count(), 0);
}

std::optional<HelperAnswer> HelperClient::post(const std::string& path, const std::string& body,
                                               std::chrono::microseconds answerTimeout) {
  // A connection idle since the last answer for kLongestReuse or more is dropped before use, so
  // the request opens a fresh one.
  if (http_.is_socket_open() && std::chrono::steady_clock::now() - lastAnswer_ >= kLongestReuse) {
    http_.stop();
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(answerTimeout);
  // The read timeout is split into whole seconds and the microseconds left; for example, 2.5 s
  // gives 2 and 500000.
  http_.set_read_timeout(seconds.count(), (answerTimeout - seconds).count());
  auto result = http_.Post(path.c_str(), body, "application/json");
  if (!result) return std::nullopt;
  lastAnswer_ = std::chrono::steady_clock::now();
  http_.connectAhead();
  return helperAnswer(std::move(result.value()));
}

HelperClient::Progress HelperClient::postHeld(const std::string& path, const std::string& body,
                                              HeldExchange& held, std::chrono::microseconds wait,
                                              std::optional<HelperAnswer>& answer) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  // Once the request is out, the open connection is the one its answer comes on, so it is neither
  // checked nor replaced.
  if (!held.requestSent) {
    // A connection with something to read before it was asked anything has been closed by the
    // helper (or carries what no request asked for): it is not used again.
    if (http_.is_socket_open() &&
        (start - lastAnswer_ >= kLongestReuse || http_.connectionHasNews())) {
      http_.stop();
    }
    const httplib::Error error = http_.openConnection();
    // A connect that timed out counts as no answer, and any other connect failure counts as
    // refused.
    if (error == httplib::Error::ConnectionTimeout) return Progress::noAnswer;
    if (error != httplib::Error::Success) return Progress::refused;
  }
  // Time spent connecting comes out of the wait; max keeps the rest at zero or more, so a used-up
  // wait only takes what has already come.
  const auto spent = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  httplib::Request request;
  request.method = "POST";
  request.path = path;
  request.body = body;
  request.set_header("Content-Type", "application/json");
  httplib::Response response;
  bool waitRanOut = false;
  if (http_.exchange(request, response, held,
                     std::max(std::chrono::microseconds::zero(), wait - spent), waitRanOut)) {
    lastAnswer_ = Clock::now();
    answer = helperAnswer(std::move(response));
    return Progress::answered;
  }
  return waitRanOut ? Progress::waiting : Progress::noAnswer;
}

}  // namespace hble::mac
