// A burst of peers that each connect, send one line and close, K at a time, as devices that
// report at the same moment do: to a server of the networking plug-in whose data handler takes
// each line (the plug-in in-process through the stand-in host, idle calls back to back), and in
// the same run to a minimal server that accepts and reads on one thread. For each: the time
// the peers took (from the first connect until the last peer had closed), the time until the
// last line was handled, the slowest connect, and the lines that never arrived.
//
//   net_burst [--peers N] [--at-once K]

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fmhost/Host.h"
#include "support/Sockets.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kGiveUp = std::chrono::seconds(60);
// How long the minimal server waits, once the peers are done, before it takes the rest as lost.
constexpr auto kQuietEnd = std::chrono::seconds(5);

// The peers: K threads, each connecting, sending "lineN" and CR LF and closing, one peer after
// the other, until N peers have been.
class Burst {
 public:
  Burst(int port, int peers, int atOnce) {
    start_ = Clock::now();
    for (int t = 0; t < atOnce; ++t) {
      threads_.emplace_back([this, port, peers, atOnce, t] {
        for (int n = t; n < peers; n += atOnce) peer(port, n);
      });
    }
  }
  ~Burst() { join(); }
  void join() {
    for (auto& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
    if (end_ == Clock::time_point{}) end_ = Clock::now();
  }
  double seconds() const { return std::chrono::duration<double>(end_ - start_).count(); }
  Clock::time_point start() const { return start_; }
  double slowestConnectMs() const { return static_cast<double>(slowestUs_.load()) / 1000.0; }
  int failedPeers() const { return failed_.load(); }

 private:
  void peer(int port, int n) {
    const auto begin = Clock::now();
    bench::Connection connection = bench::Connection::open(port);
    const std::int64_t took =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - begin).count();
    std::int64_t slowest = slowestUs_.load();
    while (took > slowest && !slowestUs_.compare_exchange_weak(slowest, took)) {
    }
    if (!connection.connected() || !connection.sendAll("line" + std::to_string(n) + "\r\n")) {
      ++failed_;
    }
  }

  Clock::time_point start_;
  Clock::time_point end_{};
  std::vector<std::thread> threads_;
  std::atomic<std::int64_t> slowestUs_{0};
  std::atomic<int> failed_{0};
};

struct Figures {
  double peersSeconds = 0;
  double seconds = 0;
  double slowestConnectMs = 0;
  int linesLost = 0;
};

void print(const char* name, const char* label, int peers, const Figures& figures) {
  std::printf("%-22s %d peers done after %.3f s, last line handled after %.3f s, slowest connect "
              "%.1f ms, %d lines lost\n",
              label, peers, figures.peersSeconds, figures.seconds, figures.slowestConnectMs,
              figures.linesLost);
  std::printf("result burst_%s_peers_seconds %.4f\n", name, figures.peersSeconds);
  std::printf("result burst_%s_seconds %.4f\n", name, figures.seconds);
  std::printf("result burst_%s_slowest_connect_ms %.1f\n", name, figures.slowestConnectMs);
  std::printf("result burst_%s_lines_lost %d\n", name, figures.linesLost);
}

// The networking plug-in's server, its data handler taking each line.
bool measurePlugin(int peers, int atOnce, Figures& figures) {
  fmhost::Host host;
  host.openFile("file:/Users/demo/Bench.fmp12", {"OnData", "OnClose"});
  int handled = 0;
  host.setScriptRunner([&](const fmhost::StartedScript& script) {
    if (script.scriptName != "OnData") return;
    const std::string line = host.evaluate("Hyon_Receive ( Get ( ScriptParameter ) ; 0 )",
                                           script.session).text();
    if (line.rfind("line", 0) == 0) ++handled;
  });
  std::string error;
  fmhost::PluginModule* plugin = host.load(HALYON_FMX_PATH, error);
  if (!plugin || !fmhost::Host::initSucceeded(host.init(*plugin))) {
    std::fprintf(stderr, "net_burst: cannot load the plug-in: %s\n", error.c_str());
    return false;
  }
  const int port = bench::freeLoopbackPort();
  const std::string server =
      host.evaluate("Hyon_StartServer ( " + std::to_string(port) +
                    " ; \"datahandler=OnData¶closehandler=OnClose\" )").text();
  if (server == "?") {
    std::fprintf(stderr, "net_burst: the server did not start\n");
    return false;
  }
  Burst burst(port, peers, atOnce);
  Clock::time_point last = burst.start();
  // The peers finish on their own; the host's thread only idles.
  std::thread peersDone([&burst] { burst.join(); });
  while (handled < peers && Clock::now() - burst.start() < kGiveUp) {
    const int before = handled;
    host.idleAll(fmx::kIdleUserIdle);
    if (handled != before) last = Clock::now();
  }
  peersDone.join();
  figures.peersSeconds = burst.seconds();
  figures.seconds = std::chrono::duration<double>(last - burst.start()).count();
  figures.slowestConnectMs = burst.slowestConnectMs();
  figures.linesLost = peers - handled + burst.failedPeers();
  host.evaluate("Hyon_StopServer ( " + server + " )");
  host.shutdown(*plugin);
  return true;
}

// One thread that accepts a peer, reads it until it closes, and takes the next.
void measureMinimal(int peers, int atOnce, Figures& figures) {
  // Peers that have come and gone wait there until they are taken: as many as the system allows.
  bench::Listener listener(SOMAXCONN);
  std::mutex mutex;
  std::condition_variable allRead;
  int handled = 0;
  Clock::time_point last;
  std::thread server([&] {
    for (;;) {
      bench::Connection peer = listener.accept();
      if (!peer.connected()) break;
      std::string received;
      while (peer.receiveSome(received)) {
      }
      if (received.rfind("line", 0) != 0) continue;
      std::lock_guard lock(mutex);
      last = Clock::now();
      if (++handled == peers) allRead.notify_one();
    }
  });
  Burst burst(listener.port(), peers, atOnce);
  burst.join();
  figures.peersSeconds = burst.seconds();
  {
    // A peer whose line was lost never comes: the wait then gives up.
    std::unique_lock lock(mutex);
    allRead.wait_for(lock, kQuietEnd, [&] { return handled == peers; });
  }
  listener.shutdown();
  server.join();
  figures.seconds = std::chrono::duration<double>(last - burst.start()).count();
  figures.slowestConnectMs = burst.slowestConnectMs();
  figures.linesLost = peers - handled + burst.failedPeers();
}

}  // namespace

int main(int argc, char** argv) {
  int peers = 600;
  int atOnce = 50;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--peers") == 0) peers = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--at-once") == 0) atOnce = std::atoi(argv[i + 1]);
  }
  Figures plugin;
  if (!measurePlugin(peers, atOnce, plugin)) return 1;
  Figures minimal;
  measureMinimal(peers, atOnce, minimal);
  std::printf("%d peers, %d at a time, each connecting, sending one line and closing\n", peers,
              atOnce);
  print("plugin", "Hyon_StartServer:", peers, plugin);
  print("minimal", "minimal accept-read:", peers, minimal);
  std::printf("result burst_time_ratio %.3f\n", plugin.seconds / minimal.seconds);
  return 0;
}
