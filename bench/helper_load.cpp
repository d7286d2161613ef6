// Throughput under load: kept-alive clients sending POST /getLastError as fast as answers come,
// against the helper and against a bare cpp-httplib server with the same settings.
//
//   helper_load [--seconds S] [--clients N[,N...]]

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/Helper.h"
#include "support/HttpClient.h"
#include "support/ServerProcess.h"
#include "support/Sockets.h"
#include "support/Stats.h"

namespace {

using bench::Clock;

// Outcome of one drive run: the measured rate, and failed set when any client got no answer or a
// status other than 200.
struct Load {
  double requestsPerSecond = 0;
  bool failed = false;
};

// `clients` threads, each with its own connection, for `seconds`; answers requests/s.
Load drive(int port, int clients, double seconds) {
  std::atomic<bool> failed{false};
  // Each thread writes only its own slot, once, after its loop ends, so the counts need no lock;
  // they are summed after all threads are joined.
  std::vector<std::size_t> counts(static_cast<std::size_t>(clients), 0);
  const auto start = Clock::now();
  // A single end time shared by every thread, so all clients stop together; a request already in
  // flight when it passes still finishes and is counted.
  const auto end = start + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(seconds));
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(clients));
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      bench::HttpClient client(port);
      std::size_t done = 0;
      while (Clock::now() < end) {
        const auto response = client.post("/getLastError", "null");
        // A failure stops only this client; the others keep going until the end time, and the
        // shared flag makes the whole run count as failed.
        if (!response || response->status != 200) {
          failed = true;
          break;
        }
        ++done;
      }
      counts[static_cast<std::size_t>(c)] = done;
    });
  }
  for (auto& thread : threads) thread.join();
  // The rate uses the measured time, which also covers the last in-flight requests and the joins,
  // not the requested seconds: 80000 requests over 10.02 s gives about 7984 req/s.
  const double spent = std::chrono::duration<double>(Clock::now() - start).count();
  std::size_t total = 0;
  for (std::size_t count : counts) total += count;
  return {static_cast<double>(total) / spent, failed.load()};
}

// Splits on commas and keeps only positive numbers: "8,x,32,-1" gives {8, 32}, because atoi turns
// "x" into 0. An empty result makes main stop with "nothing to measure".
std::vector<int> clientCounts(const std::string& list) {
  std::vector<int> counts;
  std::stringstream items(list);
  std::string item;
  while (std::getline(items, item, ',')) {
    const int count = std::atoi(item.c_str());
    if (count > 0) counts.push_back(count);
  }
  return counts;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  std::vector<int> clients{8, 32};
  for (int i = 1; i < argc; ++i) {
    // A flag given without its value is not matched here and falls through to the usage message.
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--clients") == 0 && i + 1 < argc) {
      clients = clientCounts(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: helper_load [--seconds S] [--clients N[,N...]]\n");
      return 2;
    }
  }
  if (seconds <= 0 || clients.empty()) {
    std::fprintf(stderr, "helper_load: nothing to measure\n");
    return 2;
  }

  const bench::RunningHelper helper = bench::startHelper({});
  const int barePort = bench::freeLoopbackPort();
  bench::ServerProcess bare(BENCH_BARE_SERVER_PROGRAM, {std::to_string(barePort)}, {});
  // The bare server counts as ready only once it prints its listening line for that port and
  // serves there within 30 s.
  if (!helper.process ||
      !bare.waitUntilServing("Listening on 127.0.0.1:" + std::to_string(barePort), barePort,
                             std::chrono::seconds(30))) {
    std::fprintf(stderr, "helper_load: a server did not start\n");
    return 1;
  }

  std::printf("helper_load: kept-alive clients sending POST /getLastError for %g s each\n",
              seconds);
  for (int count : clients) {
    // The helper and the bare server are driven one after the other, never at the same time, so
    // they do not compete for the machine.
    const Load served = drive(helper.port, count, seconds);
    const Load reference = drive(barePort, count, seconds);
    if (served.failed || reference.failed) {
      std::fprintf(stderr, "helper_load: a request failed (%s)\n",
                   served.failed ? "helper" : "bare server");
      return 1;
    }
    // Example: 16000 req/s from the helper against 20000 from the bare server gives 0.80x.
    const double ratio = served.requestsPerSecond / reference.requestsPerSecond;
    std::printf("  %2d clients  helper %.0f req/s  bare server %.0f req/s  ratio %.2fx "
                "(goal: at least 0.8x)\n",
                count, served.requestsPerSecond, reference.requestsPerSecond, ratio);
    // Lines starting with "result" carry one name and one number each.
    std::printf("result load_%d_helper_rps %.0f\n", count, served.requestsPerSecond);
    std::printf("result load_%d_bare_rps %.0f\n", count, reference.requestsPerSecond);
    std::printf("result load_%d_ratio %.2f\n", count, ratio);
  }
  return 0;
}
