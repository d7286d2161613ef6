// Calls of the plug-in's HBLE_Get ( "status" ), one after another: HalyonBLE.fmx loaded
// in-process by the stand-in host, asking the helper program on a free loopback port, against
// a bare TCP ping-pong of the same sizes as the plug-in's exchange on the wire. The same
// request sent to the helper by a bare HTTP client shows what the plug-in adds.
//
//   plugin_rtt [--calls N]

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fmhost/Host.h"
#include "support/Helper.h"
#include "support/HttpClient.h"
#include "support/PingPong.h"
#include "support/Sockets.h"
#include "support/Stats.h"

namespace {

using bench::Clock;

constexpr int kWarmUp = 200;

// Reads one HTTP/1.1 message, its head and a body of Content-Length bytes, onto `message`.
bool receiveMessage(bench::Connection& from, std::string& message) {
  std::size_t headEnd;
  while ((headEnd = message.find("\r\n\r\n")) == std::string::npos)
    if (!from.receiveSome(message)) return false;
  std::string head = message.substr(0, headEnd);
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::size_t length = 0;
  const std::size_t field = head.find("\r\ncontent-length:");
  if (field != std::string::npos)
    length = std::strtoull(head.c_str() + field + std::strlen("\r\ncontent-length:"), nullptr, 10);
  const std::size_t total = headEnd + 4 + length;
  return message.size() >= total || from.receiveExactly(total - message.size(), message);
}

struct ExchangeSizes {
  std::size_t request = 0;
  std::size_t response = 0;
};

// The request with its Host header naming `to` instead of `from`: the helper serves only
// requests addressed to its own port.
std::string readdressed(std::string request, int from, int to) {
  std::string old(":");
  old.append(std::to_string(from)).append("\r\n");
  std::string replacement(":");
  replacement.append(std::to_string(to)).append("\r\n");
  const std::size_t host = request.find(old);
  if (host != std::string::npos) request.replace(host, old.size(), replacement);
  return request;
}

// Passes one request of a client on to the helper and its answer back, noting their sizes on
// the wire. The client is pointed at port() for that one call.
class OneExchangeRelay {
 public:
  explicit OneExchangeRelay(int helperPort)
      : thread_([this, helperPort] {
          bench::Connection client = listener_.accept();
          bench::Connection helper = bench::Connection::open(helperPort);
          std::string request, response;
          if (!client.connected() || !helper.connected() || !receiveMessage(client, request) ||
              !helper.sendAll(readdressed(request, listener_.port(), helperPort)) ||
              !receiveMessage(helper, response) || !client.sendAll(response))
            return;
          sizes_ = {request.size(), response.size()};
        }) {}
  ~OneExchangeRelay() { finish(); }
  OneExchangeRelay(const OneExchangeRelay&) = delete;
  OneExchangeRelay& operator=(const OneExchangeRelay&) = delete;

  int port() const { return listener_.port(); }
  // Ends the relay; the sizes of its exchange (zero when there was none).
  ExchangeSizes finish() {
    if (thread_.joinable()) {
      listener_.shutdown();
      thread_.join();
    }
    return sizes_;
  }

 private:
  bench::Listener listener_;
  ExchangeSizes sizes_;
  std::thread thread_;
};

std::string setPort(int port) {
  return "HBLE_Set ( \"helperPort\" ; " + std::to_string(port) + " )";
}

}  // namespace

int main(int argc, char** argv) {
  int calls = 10000;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--calls") == 0 && i + 1 < argc) {
      calls = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: plugin_rtt [--calls N]\n");
      return 2;
    }
  }
  if (calls <= 0) calls = 1;

  const bench::RunningHelper helper = bench::startHelper({});
  if (!helper.process) {
    std::fprintf(stderr, "plugin_rtt: the helper did not start\n");
    return 1;
  }
  fmhost::Host host;
  std::string error;
  fmhost::PluginModule* plugin = host.load(BENCH_HALYON_BLE_PLUGIN, error);
  if (!plugin || !fmhost::Host::initSucceeded(host.init(*plugin))) {
    std::fprintf(stderr, "plugin_rtt: HalyonBLE.fmx not loaded: %s\n", error.c_str());
    return 1;
  }

  ExchangeSizes sizes;
  {
    OneExchangeRelay relay(helper.port);
    const bool answered = host.evaluate(setPort(relay.port())).text() == "0" &&
                          host.evaluate("HBLE_Get ( \"status\" )").text().rfind('{', 0) == 0;
    sizes = relay.finish();
    if (!answered || sizes.request == 0) {
      std::fprintf(stderr, "plugin_rtt: the exchange through the relay failed\n");
      return 1;
    }
  }
  if (host.evaluate(setPort(helper.port)).text() != "0") {
    std::fprintf(stderr, "plugin_rtt: the helper port was refused\n");
    return 1;
  }

  // Only the calls are timed; their results are checked afterwards.
  const std::vector<fmx::Data> parameters{fmhost::dataOf("status")};
  std::vector<fmhost::Evaluation> results(static_cast<std::size_t>(kWarmUp + calls));
  bench::Latencies served;
  served.samples.reserve(static_cast<std::size_t>(calls));
  for (int i = 0; i < kWarmUp + calls; ++i) {
    const auto start = Clock::now();
    results[static_cast<std::size_t>(i)] = host.callFunction("HBLE_Get", parameters);
    const auto spent = Clock::now() - start;
    if (i >= kWarmUp) served.samples.push_back(bench::microseconds(spent));
  }
  for (const fmhost::Evaluation& result : results) {
    if (result.error != 0 || result.text().rfind('{', 0) != 0) {
      std::fprintf(stderr, "plugin_rtt: a call did not answer the status document: %s\n",
                   result.text().c_str());
      return 1;
    }
  }

  bench::HttpClient client(helper.port);
  bench::Latencies direct;
  direct.samples.reserve(static_cast<std::size_t>(calls));
  for (int i = 0; i < kWarmUp + calls; ++i) {
    const auto start = Clock::now();
    const auto response = client.post("/get", R"({"selector":"status"})");
    const auto spent = Clock::now() - start;
    if (!response || response->status != 200) {
      std::fprintf(stderr, "plugin_rtt: a request of the bare client failed\n");
      return 1;
    }
    if (i >= kWarmUp) direct.samples.push_back(bench::microseconds(spent));
  }

  bool failed = false;
  const bench::Latencies floor =
      bench::measurePingPong(sizes.request, sizes.response, kWarmUp, calls, failed);
  if (failed) {
    std::fprintf(stderr, "plugin_rtt: the ping-pong exchange failed\n");
    return 1;
  }

  const double ratio = bench::median(served.samples) / bench::median(floor.samples);
  std::printf("plugin_rtt: %d sequential HBLE_Get ( \"status\" ) through HalyonBLE.fmx, "
              "%zu bytes out, %zu bytes back\n",
              calls, sizes.request, sizes.response);
  std::printf("  plug-in    %s\n", served.summary().c_str());
  std::printf("  helper     %s  (the same request from a bare HTTP client)\n",
              direct.summary().c_str());
  std::printf("  ping-pong  %s\n", floor.summary().c_str());
  std::printf("  median ratio %.2fx (goal: at most 5x, none above 5 ms)\n", ratio);
  std::printf("result plugin_rtt_median_us %.1f\n", bench::median(served.samples));
  std::printf("result plugin_rtt_p99_us %.1f\n", bench::percentile(served.samples, 0.99));
  std::printf("result plugin_rtt_max_us %.1f\n", bench::percentile(served.samples, 1.0));
  std::printf("result plugin_rtt_helper_median_us %.1f\n", bench::median(direct.samples));
  std::printf("result plugin_rtt_floor_median_us %.1f\n", bench::median(floor.samples));
  std::printf("result plugin_rtt_median_ratio %.2f\n", ratio);
  return 0;
}
