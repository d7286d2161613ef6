// One busy peer among many slow ones on a server of the networking plug-in whose data handler
// echoes each line (the plug-in in-process through the stand-in host, idle calls every 10 ms as
// fmhost makes them): the busy peer's handled rate and worst lag, and the host's lines per
// second, beside the same busy peer alone in the same run.
//
//   net_fairness [--peers N] [--rate R] [--fast-rate F] [--seconds S]
//   N slow peers (default 200) send R lines a second each (default 2), out of step; the busy
//   peer sends F a second (default 50); each phase sends for S seconds (default 10).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fmhost/Host.h"
#include "support/Sockets.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTick = std::chrono::milliseconds(10);
constexpr int kTicksPerSecond = 100;
// After the peers stop: how long the host goes on idling for lines still queued.
constexpr auto kDrain = std::chrono::seconds(3);

struct Settings {
  int slowPeers = 200;
  int slowRate = 2;
  int fastRate = 50;
  int seconds = 10;
};

struct Figures {
  double fastRate = 0;  // busy peer's lines echoed a second while it sent
  double worstLagSeconds = 0;
  double hostLinesPerSecond = 0;
  int fastLost = 0;  // busy peer's lines not echoed by the end of the drain
};

class Measure {
 public:
  explicit Measure(fmhost::Host& host) : host_(host) {}

  bool run(const Settings& settings, int slowPeers, Figures& figures) {
    const int port = bench::freeLoopbackPort();
    const std::string server = host_.evaluate("Hyon_StartServer ( " + std::to_string(port) +
                                              " ; \"datahandler=OnData\" )").text();
    if (server == "?") return false;
    bench::Connection fast = bench::Connection::open(port);
    std::vector<bench::Connection> slow;
    slow.reserve(static_cast<std::size_t>(slowPeers));
    for (int i = 0; i < slowPeers; ++i) slow.push_back(bench::Connection::open(port));
    std::string greeting;
    if (!fast.receiveExactly(std::strlen("Welcome to Halyon\r\n"), greeting)) return false;
    for (const auto& peer : slow) {
      if (!peer.connected()) return false;
    }

    const int fastEvery = kTicksPerSecond / settings.fastRate;
    const int slowEvery = kTicksPerSecond / settings.slowRate;
    const int ticks = settings.seconds * kTicksPerSecond;
    const int fastLines = ticks / fastEvery;
    std::vector<Clock::time_point> sent(static_cast<std::size_t>(fastLines));
    std::vector<Clock::time_point> echoed(static_cast<std::size_t>(fastLines));
    std::atomic<int> echoes{0};

    const Clock::time_point start = Clock::now();
    const Clock::time_point sendingEnds = start + kTick * ticks;
    std::thread writer([&] {
      Clock::time_point next = start;
      for (int tick = 0; tick < ticks; ++tick) {
        for (int i = tick % slowEvery; i < slowPeers; i += slowEvery) {
          char line[32];
          std::snprintf(line, sizeof line, "slow %05d %06d\r\n", i, tick);
          slow[static_cast<std::size_t>(i)].sendAll(line);
        }
        if (tick % fastEvery == 0) {
          char line[32];
          std::snprintf(line, sizeof line, "fast %06d\r\n", tick / fastEvery);
          sent[static_cast<std::size_t>(tick / fastEvery)] = Clock::now();
          fast.sendAll(line);
        }
        next += kTick;
        std::this_thread::sleep_until(next);
      }
    });
    std::thread reader([&] {
      std::string lines;
      for (int n = 0; n < fastLines && fast.receiveExactly(std::strlen("fast 000000\r\n"), lines);
           ++n) {
        echoed[static_cast<std::size_t>(n)] = Clock::now();
        echoes.store(n + 1, std::memory_order_release);
      }
    });

    // The host's idle timer.
    handled_ = 0;
    int handledWhileSending = 0;
    int echoedWhileSending = 0;
    Clock::time_point next = start;
    const Clock::time_point drainEnds = sendingEnds + kDrain;
    while (Clock::now() < drainEnds && echoes.load(std::memory_order_acquire) < fastLines) {
      host_.idleAll(fmx::kIdleUserIdle);
      if (Clock::now() < sendingEnds) {
        handledWhileSending = handled_;
        echoedWhileSending = echoes.load(std::memory_order_acquire);
      }
      next += kTick;
      std::this_thread::sleep_until(next);
    }
    host_.evaluate("Hyon_StopServer ( " + server + " )");
    // The stop ends the connections, and with them a reader still waiting.
    writer.join();
    reader.join();

    const double sendingSeconds = std::chrono::duration<double>(sendingEnds - start).count();
    const int echoedLines = echoes.load(std::memory_order_acquire);
    const Clock::time_point end = Clock::now();
    Clock::duration worst{};
    for (int n = 0; n < fastLines; ++n) {
      const auto at = n < echoedLines ? echoed[static_cast<std::size_t>(n)] : end;
      worst = std::max(worst, at - sent[static_cast<std::size_t>(n)]);
    }
    figures.fastRate = echoedWhileSending / sendingSeconds;
    figures.worstLagSeconds = std::chrono::duration<double>(worst).count();
    figures.hostLinesPerSecond = handledWhileSending / sendingSeconds;
    figures.fastLost = fastLines - echoedLines;
    return true;
  }

  void countHandled() { ++handled_; }

 private:
  fmhost::Host& host_;
  int handled_ = 0;
};

void print(const char* name, const char* label, const Figures& figures) {
  std::printf("%-34s busy peer %.1f lines/s, worst lag %.3f s, %d lines not handled; host %.0f "
              "lines/s\n",
              label, figures.fastRate, figures.worstLagSeconds, figures.fastLost,
              figures.hostLinesPerSecond);
  std::printf("result fairness_%s_fast_lines_per_s %.1f\n", name, figures.fastRate);
  std::printf("result fairness_%s_worst_lag_s %.3f\n", name, figures.worstLagSeconds);
  std::printf("result fairness_%s_host_lines_per_s %.0f\n", name, figures.hostLinesPerSecond);
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--peers") == 0) settings.slowPeers = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--rate") == 0) settings.slowRate = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--fast-rate") == 0) settings.fastRate = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--seconds") == 0) settings.seconds = std::atoi(argv[i + 1]);
  }
  if (settings.slowRate < 1 || settings.slowRate > kTicksPerSecond || settings.fastRate < 1 ||
      settings.fastRate > kTicksPerSecond || settings.seconds < 1 || settings.slowPeers < 0) {
    std::fprintf(stderr, "net_fairness: rates 1 to %d a second, at least 1 second\n",
                 kTicksPerSecond);
    return 2;
  }

  fmhost::Host host;
  host.openFile("file:/Users/demo/Bench.fmp12", {"OnData"});
  Measure measure(host);
  host.setScriptRunner([&](const fmhost::StartedScript& script) {
    if (script.scriptName != "OnData") return;
    measure.countHandled();
    host.evaluate("Hyon_Send ( Get ( ScriptParameter ) ; Hyon_Receive ( Get ( ScriptParameter ) "
                  "; 0 ) )",
                  script.session);
  });
  std::string error;
  fmhost::PluginModule* plugin = host.load(HALYON_FMX_PATH, error);
  if (!plugin || !fmhost::Host::initSucceeded(host.init(*plugin))) {
    std::fprintf(stderr, "net_fairness: cannot load the plug-in: %s\n", error.c_str());
    return 1;
  }
  Figures alone;
  Figures busy;
  if (!measure.run(settings, 0, alone) || !measure.run(settings, settings.slowPeers, busy)) {
    std::fprintf(stderr, "net_fairness: a server or a peer could not start\n");
    return 1;
  }
  host.shutdown(*plugin);
  std::printf("a peer sending %d lines/s for %d s, alone and among %d peers at %d lines/s\n",
              settings.fastRate, settings.seconds, settings.slowPeers, settings.slowRate);
  print("alone", "alone:", alone);
  print("busy", "among the others:", busy);
  std::printf("result fairness_fast_rate_ratio %.3f\n", busy.fastRate / alone.fastRate);
  return 0;
}
