// The connections the service accepts: how they are set up and how they end.

#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "RecordingPluginApi.h"
#include "RunningHelper.h"
#include "Sockets.h"
#include "TcpSegments.h"
#include "ble_api/Protocol.h"
#include "dispatch/Clock.h"

namespace helper::testing {
namespace {

// The port of one end of a socket, or nothing for a socket that is not TCP over IPv4.
std::optional<int> portOf(int fd, bool peer) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  const int result = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                          : ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  if (result != 0 || address.sin_family != AF_INET) return std::nullopt;
  return ntohs(address.sin_port);
}

// The descriptor of this process that holds the server's end of the connection from
// `clientPort` to `serverPort`, or -1.
int serverEndOf(int serverPort, int clientPort) {
  DIR* descriptors = ::opendir("/proc/self/fd");
  if (descriptors == nullptr) return -1;
  int found = -1;
  while (const dirent* entry = ::readdir(descriptors)) {
    const int fd = std::atoi(entry->d_name);
    if (entry->d_name[0] == '.' || fd == ::dirfd(descriptors)) continue;
    if (portOf(fd, false) == serverPort && portOf(fd, true) == clientPort) found = fd;
  }
  ::closedir(descriptors);
  return found;
}

class ConnectionTest : public ::testing::Test {
 protected:
  std::string request(const std::string& path, const std::string& body = "null") const {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(helper->port()) +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  logging::CaptureSink systemLog;
  ble::ScriptScheduler scripts{dispatch::systemClock(), systemLog};
  RecordingPluginApi engine;
  std::unique_ptr<RunningHelper> helper = std::make_unique<RunningHelper>(engine, scripts);
};

TEST_F(ConnectionTest, EveryAcceptedConnectionSendsWithoutDelay) {
  ASSERT_TRUE(helper->serving());
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    RawConnection connection(helper->port());
    ASSERT_TRUE(connection.connected());
    connection.send(request("/stopScan"));
    // Answered: the server holds its end of this very connection.
    ASSERT_EQ(statusLine(connection.readUntil("\"result\"")), "HTTP/1.1 200 OK");
    const int serverEnd = serverEndOf(helper->port(), connection.localPort());
    ASSERT_GE(serverEnd, 0) << "the server's end of the connection was not found";
    int noDelay = 0;
    socklen_t length = sizeof noDelay;
    ASSERT_EQ(::getsockopt(serverEnd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
    EXPECT_NE(noDelay, 0);
  }
}

TEST_F(ConnectionTest, StoppingEndsIdleKeptAliveConnectionsAtOnce) {
  ASSERT_TRUE(helper->serving());
  RawConnection first(helper->port()), second(helper->port());
  ASSERT_TRUE(first.connected() && second.connected());
  first.send(request("/stopScan"));
  ASSERT_EQ(statusLine(first.readUntil("\"result\"")), "HTTP/1.1 200 OK");
  second.send(request("/stopAdvertising"));
  ASSERT_EQ(statusLine(second.readUntil("\"result\"")), "HTTP/1.1 200 OK");
  // Both connections are now kept alive and idle, for up to five seconds each.
  const auto start = std::chrono::steady_clock::now();
  helper.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_TRUE(first.closedByPeer());
  EXPECT_TRUE(second.closedByPeer());
}

TEST_F(ConnectionTest, RequestsSentAheadOnOneConnectionAreEachAnswered) {
  ASSERT_TRUE(helper->serving());
  RawConnection connection(helper->port());
  ASSERT_TRUE(connection.connected());
  std::string last = request("/stopScan");
  last.insert(last.find("\r\n") + 2, "Connection: close\r\n");
  connection.send(request("/stopScan") + request("/stopAdvertising") + last);
  std::string answers;
  EXPECT_TRUE(connection.closedByPeer(&answers));
  std::size_t count = 0;
  for (auto at = answers.find("HTTP/1.1 200 OK"); at != std::string::npos;
       at = answers.find("HTTP/1.1 200 OK", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 3u) << answers;
  EXPECT_EQ(engine.callTexts(),
            (std::vector<std::string>{"stopScan()", "stopAdvertising()", "stopScan()"}));
}

// The answer's head and body leave together: a client woken by the head alone would sleep
// again for the body. An answer too large to gather still arrives whole.
TEST_F(ConnectionTest, EachAnswerLeavesInOnePieceOnAKeptAliveConnection) {
  ASSERT_TRUE(helper->serving());
  struct Case {
    const char* why;
    std::string body;
    std::string text;  // what the engine answers
    std::string status;
    bool onePiece;
  };
  const std::string large(100000, 'x');
  const Case cases[] = {
      {"an answer", R"({"selector":"devices"})", "Thermo", "HTTP/1.1 200 OK", true},
      {"a refused body", "{", "", "HTTP/1.1 400 Bad Request", true},
      {"another answer", R"({"selector":"status"})", "{}", "HTTP/1.1 200 OK", true},
      {"a large answer", R"({"selector":"devices"})", large, "HTTP/1.1 200 OK", false},
      {"a small one after it", R"({"selector":"devices"})", "Thermo", "HTTP/1.1 200 OK", true},
  };
  RawConnection connection(helper->port());
  ASSERT_TRUE(connection.connected());
  ASSERT_GE(dataSegmentsReceived(connection.descriptor()), 0) << "segment counts unavailable";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    engine.script({0, "No error"}, c.text);
    const long before = dataSegmentsReceived(connection.descriptor());
    ASSERT_TRUE(connection.send(request("/get", c.body)));
    const std::string answer = connection.readAnswer();
    EXPECT_EQ(statusLine(answer), c.status);
    if (c.status == "HTTP/1.1 200 OK") {
      EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4),
                ble::protocol::encodeEnvelope({0, "No error"}, c.text));
    }
    if (c.onePiece) {
      EXPECT_EQ(dataSegmentsReceived(connection.descriptor()) - before, 1);
    }
  }
}

}  // namespace
}  // namespace helper::testing
