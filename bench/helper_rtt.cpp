// Round trips of one small request, one after another: the helper's POST /getLastError on a
// kept-alive connection against a bare TCP ping-pong of the same sizes on loopback, which is
// the floor any server on this machine could reach.
//
//   helper_rtt [--requests N]

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/Helper.h"
#include "support/HttpClient.h"
#include "support/PingPong.h"
#include "support/Sockets.h"
#include "support/Stats.h"

namespace {

using bench::Clock;

// Requests made before any sample is kept; they are timed but their latencies are dropped.
constexpr int kWarmUp = 200;

bench::Latencies measureHelper(bench::HttpClient& client, int requests, bool& failed) {
  bench::Latencies latencies;
  latencies.samples.reserve(static_cast<std::size_t>(requests));
  // The loop stops at the first failure, leaving fewer samples than requested; main then exits
  // without using them.
  for (int i = 0; i < kWarmUp + requests && !failed; ++i) {
    const auto start = Clock::now();
    const auto response = client.post("/getLastError", "null");
    // Only the request itself is timed, not the status check that follows.
    const auto spent = Clock::now() - start;
    failed = !response || response->status != 200;
    if (i >= kWarmUp) latencies.samples.push_back(bench::microseconds(spent));
  }
  return latencies;
}

}  // namespace

int main(int argc, char** argv) {
  int requests = 10000;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--requests") == 0 && i + 1 < argc) {
      requests = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: helper_rtt [--requests N]\n");
      return 2;
    }
  }
  // Zero, a negative count, or text atoi cannot read becomes a single measured request.
  if (requests <= 0) requests = 1;

  const bench::RunningHelper helper = bench::startHelper({});
  if (!helper.process) {
    std::fprintf(stderr, "helper_rtt: the helper did not start\n");
    return 1;
  }
  bench::HttpClient client(helper.port);
  bool failed = false;
  const bench::Latencies served = measureHelper(client, requests, failed);
  if (failed) {
    std::fprintf(stderr, "helper_rtt: a request to the helper failed\n");
    return 1;
  }
  // The byte counts of the last helper exchange make the ping-pong move messages of the same
  // sizes.
  const std::size_t requestBytes = client.lastRequestBytes();
  const std::size_t responseBytes = client.lastResponseBytes();
  // The same flag is reused; it is false here, because a helper failure already ended the program.
  const bench::Latencies floor =
      bench::measurePingPong(requestBytes, responseBytes, kWarmUp, requests, failed);
  if (failed) {
    std::fprintf(stderr, "helper_rtt: the ping-pong exchange failed\n");
    return 1;
  }

  // The ratio of medians: a helper median of 60 µs against a ping-pong median of 20 µs gives
  // 3.00x.
  const double ratio = bench::median(served.samples) / bench::median(floor.samples);
  std::printf("helper_rtt: %d sequential POST /getLastError, %zu bytes out, %zu bytes back\n",
              requests, requestBytes, responseBytes);
  std::printf("  helper     %s  (%zu connections: the server ends one after 100 requests)\n",
              served.summary().c_str(), client.connections());
  std::printf("  ping-pong  %s\n", floor.summary().c_str());
  std::printf("  median ratio %.2fx (goal: at most 5x, none above 5 ms)\n", ratio);
  std::printf("result rtt_helper_median_us %.1f\n", bench::median(served.samples));
  std::printf("result rtt_helper_p99_us %.1f\n", bench::percentile(served.samples, 0.99));
  std::printf("result rtt_floor_median_us %.1f\n", bench::median(floor.samples));
  std::printf("result rtt_floor_p99_us %.1f\n", bench::percentile(floor.samples, 0.99));
  std::printf("result rtt_median_ratio %.2f\n", ratio);
  return 0;
}
