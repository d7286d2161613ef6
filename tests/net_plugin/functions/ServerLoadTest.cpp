// A TCP server with a data handler under load: 200 concurrent connections of 1,000 lines each,
// every line arriving in its connection's order; and bursts of peers that each send one line
// and leave, as devices that report at the same moment do.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "PluginSession.h"
#include "support/Loopback.h"

namespace halyon_testing {
namespace {

using namespace std::chrono_literals;

constexpr int kConnections = 200;
constexpr int kLinesEach = 1000;
constexpr int kWriters = 8;

class ServerLoad : public PluginSession {
 protected:
  // A busy host: idle calls back to back.
  ServerLoad() : PluginSession(HALYON_FMX_PATH) { idlePause = 0ms; }
};

TEST_F(ServerLoad, EveryLineOfEveryConnectionReachesTheDataHandler) {
  const int port = unusedPort();
  onScript.push_back({"OnData", "Hyon_Receive ( Get ( ScriptParameter ) ; 0 )"});
  const std::string server = eval("Hyon_StartServer ( " + std::to_string(port) +
                                  " ; \"datahandler=OnData\" )");
  ASSERT_NE(server, "?") << lastError();

  const auto start = std::chrono::steady_clock::now();
  std::vector<PeerSocket> clients;
  for (int i = 0; i < kConnections; ++i) {
    PeerSocket client(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    ASSERT_EQ(::connect(client.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    clients.push_back(std::move(client));
  }
  std::vector<std::thread> writers;
  writers.reserve(kWriters);
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&clients, w] {
      for (int c = w; c < kConnections; c += kWriters) {
        std::string lines;
        for (int n = 0; n < kLinesEach; ++n)
          lines += std::to_string(c) + ":" + std::to_string(n) + "\r\n";
        clients[static_cast<std::size_t>(c)].sendAll(lines);
      }
    });
  }
  const bool allArrived = idleUntil(
      [&] { return scriptResults.size() >= static_cast<std::size_t>(kConnections) * kLinesEach; },
      240s);
  for (auto& writer : writers) writer.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%d connections x %d lines through the data handler in %.2f s\n", kConnections,
              kLinesEach, seconds);
  EXPECT_TRUE(allArrived) << scriptResults.size() << " lines arrived";

  // Per connection, the lines in the order they were sent.
  std::map<int, int> nextLine;
  std::size_t outOfOrder = 0;
  for (const std::string& line : scriptResults) {
    const auto colon = line.find(':');
    ASSERT_NE(colon, std::string::npos) << line;
    const int client = std::stoi(line.substr(0, colon));
    const int number = std::stoi(line.substr(colon + 1));
    if (number != nextLine[client]++) ++outOfOrder;
  }
  EXPECT_EQ(outOfOrder, 0u);
  EXPECT_EQ(nextLine.size(), static_cast<std::size_t>(kConnections));
  EXPECT_EQ(scriptResults.size(), static_cast<std::size_t>(kConnections) * kLinesEach);
  EXPECT_EQ(eval("Hyon_StopServer ( " + server + " )"), "0");
}

// The parameter of a started script recorded as "name(parameter)".
std::string parameterOf(const std::string& run) {
  const auto open = run.find('(');
  return run.substr(open + 1, run.size() - open - 2);
}

// Peers that connect, send one line and close, many at a time: the burst waits in the kernel's
// queue of the listening socket, no handshake is dropped (a dropped one costs its peer a
// retransmission of a second or more, and can lose the line the peer believes it sent), and
// every line reaches the data handler once, before its connection's close handler.
TEST_F(ServerLoad, ABurstOfPeersThatEachSendALineAndLeaveLosesNoLine) {
  constexpr int kPeers = 400;
  constexpr int kAtATime = 50;
  // A connect answered by the kernel takes well under a millisecond on loopback; one whose
  // handshake was dropped waits for the first retransmission, a second later.
  constexpr auto kRetransmission = 1s;
  const int port = unusedPort();
  onScript.push_back({"OnData", "Hyon_Receive ( Get ( ScriptParameter ) ; 0 )"});
  const std::string server = eval("Hyon_StartServer ( " + std::to_string(port) +
                                  " ; \"datahandler=OnData¶closehandler=OnClose\" )");
  ASSERT_NE(server, "?") << lastError();
  const int threadsBefore = threadCount();

  std::atomic<int> failedPeers{0};
  std::atomic<std::int64_t> slowestConnectUs{0};
  std::vector<std::thread> peers;
  peers.reserve(kAtATime);
  for (int p = 0; p < kAtATime; ++p) {
    peers.emplace_back([&, p] {
      for (int n = p; n < kPeers; n += kAtATime) {
        const auto start = std::chrono::steady_clock::now();
        PeerSocket peer = connectToLoopback(port);
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - start).count();
        std::int64_t slowest = slowestConnectUs.load();
        while (took > slowest && !slowestConnectUs.compare_exchange_weak(slowest, took)) {
        }
        if (!peer.valid() || !peer.sendAll("line" + std::to_string(n) + "\r\n")) ++failedPeers;
      }
    });
  }
  const auto closeHandlers = [&] {
    return std::count_if(scriptsRun.begin(), scriptsRun.end(),
                         [](const std::string& run) { return run.rfind("OnClose(", 0) == 0; });
  };
  const bool allHandled = idleUntil(
      [&] {
        return scriptResults.size() >= static_cast<std::size_t>(kPeers) &&
               closeHandlers() >= kPeers;
      },
      30s);
  for (auto& peer : peers) peer.join();
  EXPECT_EQ(failedPeers.load(), 0);
  EXPECT_LT(slowestConnectUs.load(),
            std::chrono::duration_cast<std::chrono::microseconds>(kRetransmission).count())
      << "a handshake was dropped and retransmitted";
  EXPECT_TRUE(allHandled) << scriptResults.size() << " lines and " << closeHandlers()
                          << " close handlers of " << kPeers;

  std::multiset<std::string> lines(scriptResults.begin(), scriptResults.end());
  for (int n = 0; n < kPeers; ++n) {
    EXPECT_EQ(lines.count("line" + std::to_string(n)), 1u) << "line" << n;
  }
  // Per connection: one data handler, then its close handler.
  std::map<std::string, std::string> seen;
  for (const std::string& run : scriptsRun) {
    std::string& history = seen[parameterOf(run)];
    history += run.rfind("OnData(", 0) == 0 ? "D" : "C";
  }
  for (const auto& [id, history] : seen) EXPECT_EQ(history, "DC") << "connection " << id;
  // The ended connections give their threads back.
  EXPECT_TRUE(idleUntil([&] { return threadCount() == threadsBefore; }))
      << threadCount() << " threads, " << threadsBefore << " before the burst";
  EXPECT_EQ(eval("Hyon_StopServer ( " + server + " )"), "0");
}

// A line of fixed width, so that a peer reads its echoes back by their length.
std::string numberedLine(const char* format, int a, int b = 0) {
  char line[32];
  std::snprintf(line, sizeof line, format, a, b);
  return line;
}

// One busy peer among many slow ones, on a host whose idle calls come every 10 ms as fmhost's
// do, so that nearly every idle call finds some connection's line queued: the busy peer's lines
// are handled at its own pace, not at the pace of the moments when no connection has anything
// queued, and every line of every peer is handled once, in order.
TEST_F(ServerLoad, AFastPeerAmongManySlowOnesIsHandledAtItsOwnRate) {
  constexpr int kSlowPeers = 100;
  constexpr int kSlowLinesEach = 12;       // 4 a second each, out of step
  constexpr int kFastEvery = 4;            // ticks: 25 lines a second
  constexpr auto kTick = 10ms;             // a slow peer's lines every 25 ticks
  constexpr int kTicks = 300;
  constexpr int kFastLines = kTicks / kFastEvery;
  constexpr auto kMaxLag = 1s;
  idlePause = 10ms;
  const int port = unusedPort();
  onScript.push_back({"OnData", "Hyon_Send ( Get ( ScriptParameter ) ; "
                                "Hyon_Receive ( Get ( ScriptParameter ) ; 0 ) )"});
  const std::string server = eval("Hyon_StartServer ( " + std::to_string(port) +
                                  " ; \"datahandler=OnData\" )");
  ASSERT_NE(server, "?") << lastError();

  const std::string greeting = "Welcome to Halyon\r\n";
  PeerSocket fast = connectToLoopback(port);
  ASSERT_TRUE(fast.valid());
  ASSERT_EQ(fast.readExactly(greeting.size()), greeting);
  std::vector<PeerSocket> slow;
  for (int i = 0; i < kSlowPeers; ++i) {
    slow.push_back(connectToLoopback(port));
    ASSERT_TRUE(slow.back().valid());
    ASSERT_EQ(slow.back().readExactly(greeting.size()), greeting);
  }

  using Clock = std::chrono::steady_clock;
  std::vector<Clock::time_point> sent(kFastLines);
  std::vector<Clock::time_point> echoed(kFastLines);
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    auto next = Clock::now();
    for (int tick = 0; tick < kTicks; ++tick) {
      for (int i = tick % 25; i < kSlowPeers; i += 25) {
        slow[static_cast<std::size_t>(i)].sendAll(numberedLine("s%03d:%02d\r\n", i, tick / 25));
      }
      if (tick % kFastEvery == 0) {
        sent[static_cast<std::size_t>(tick / kFastEvery)] = Clock::now();
        fast.sendAll(numberedLine("fast:%03d\r\n", tick / kFastEvery));
      }
      next += kTick;
      std::this_thread::sleep_until(next);
    }
    writing = false;
  });
  std::string fastEchoes;
  std::thread reader([&] {
    for (int n = 0; n < kFastLines; ++n) {
      const std::string line = fast.readExactly(10, 20s);
      if (line.size() < 10) return;
      echoed[static_cast<std::size_t>(n)] = Clock::now();
      fastEchoes += line;
    }
  });
  const std::size_t total = kFastLines + kSlowPeers * kSlowLinesEach;
  const bool allHandled = idleUntil([&] { return !writing && scriptResults.size() >= total; }, 30s);
  writer.join();
  reader.join();
  EXPECT_TRUE(allHandled) << scriptResults.size() << " of " << total << " lines handled";

  std::string expected;
  for (int n = 0; n < kFastLines; ++n) expected += numberedLine("fast:%03d\r\n", n);
  ASSERT_EQ(fastEchoes, expected);
  Clock::duration worstLag{};
  for (int n = 0; n < kFastLines; ++n) {
    worstLag = std::max(worstLag, echoed[static_cast<std::size_t>(n)] - sent[static_cast<std::size_t>(n)]);
  }
  const double seconds = std::chrono::duration<double>(echoed.back() - sent.front()).count();
  std::printf("fast peer: %.1f lines/s handled, worst lag %.3f s\n", (kFastLines - 1) / seconds,
              std::chrono::duration<double>(worstLag).count());
  EXPECT_LT(worstLag, kMaxLag);
  for (int i = 0; i < kSlowPeers; ++i) {
    std::string lines;
    for (int n = 0; n < kSlowLinesEach; ++n) lines += numberedLine("s%03d:%02d\r\n", i, n);
    EXPECT_EQ(slow[static_cast<std::size_t>(i)].readExactly(lines.size(), 10s), lines) << "peer " << i;
  }
  EXPECT_EQ(eval("Hyon_StopServer ( " + server + " )"), "0");
}

}  // namespace
}  // namespace halyon_testing
