// A TCP server with a data handler taking 200 concurrent connections of 1,000 lines each:
// every line arrives, in its connection's order.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <map>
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

}  // namespace
}  // namespace halyon_testing
