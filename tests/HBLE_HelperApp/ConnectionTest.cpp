// The connections the service accepts: how they are set up and how they end.

#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "RecordingPluginApi.h"
#include "RunningHelper.h"
#include "Sockets.h"
#include "TcpSegments.h"
#include "ble_api/Protocol.h"
#include "dispatch/Clock.h"
#include "helper/HTTPServer.h"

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

// How many times `text` occurs in `bytes`.
std::size_t occurrences(const std::string& bytes, std::string_view text) {
  std::size_t count = 0;
  for (auto at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + 1)) {
    ++count;
  }
  return count;
}

using Moment = std::chrono::steady_clock::time_point;

// When each of `connections` first has something to read (an answer, or its end), all of them
// watched at once for up to `limit`; nothing for one that had nothing by then.
std::vector<std::optional<Moment>> whenReadable(
    const std::vector<const RawConnection*>& connections, std::chrono::milliseconds limit) {
  std::vector<pollfd> watched;
  watched.reserve(connections.size());
  for (const RawConnection* connection : connections) {
    watched.push_back({connection->descriptor(), POLLIN, 0});
  }
  std::vector<std::optional<Moment>> moments(connections.size());
  const Moment deadline = std::chrono::steady_clock::now() + limit;
  for (Moment now = std::chrono::steady_clock::now(); now < deadline;
       now = std::chrono::steady_clock::now()) {
    if (std::all_of(moments.begin(), moments.end(), [](const auto& m) { return m.has_value(); })) {
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    if (::poll(watched.data(), watched.size(), static_cast<int>(left.count()) + 1) < 0) break;
    now = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < watched.size(); ++i) {
      if (watched[i].fd >= 0 && watched[i].revents != 0) {
        moments[i] = now;
        watched[i].fd = -1;  // poll passes over it from here on
      }
    }
  }
  return moments;
}

class ConnectionTest : public ::testing::Test {
 protected:
  std::string host() const {
    return "Host: 127.0.0.1:" + std::to_string(helper->port()) + "\r\n";
  }
  // `count` requests to stop scanning, one after the other.
  std::string stopScans(std::size_t count) const {
    std::string requests;
    for (std::size_t i = 0; i < count; ++i) requests += request("/stopScan");
    return requests;
  }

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

// A connection that the service ends while the client is still sending ends in order: every
// request that ran has its answer delivered, then the end, never a reset that would throw away
// answers the client has not read yet.
TEST_F(ConnectionTest, AClientThatReadsLateGetsTheAnswerOfEveryRequestThatRan) {
  ASSERT_TRUE(helper->serving());
  const std::string large(2 << 20, 'x');
  struct Case {
    const char* why;
    std::string bytes;  // sent in full before anything is read
    std::size_t ran;    // requests served (each answered 200)
    const char* last;   // the status of the answer that ends the connection
  };
  const std::vector<Case> cases = {
      {"past the 100th request of a connection", stopScans(1000), 100, "HTTP/1.1 200 OK"},
      {"after a request with both a length and chunks",
       stopScans(50) + "POST /stopScan HTTP/1.1\r\n" + host() +
           "Transfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\n4\r\nnull\r\n0\r\n\r\n" +
           stopScans(1000),
       51, "HTTP/1.1 200 OK"},
      {"after a refused request with a large body",
       stopScans(30) + "POST /stopScan HTTP/1.1\r\n" + host() +
           "Origin: http://evil.example\r\nContent-Length: " + std::to_string(large.size()) +
           "\r\n\r\n" + large,
       30, "HTTP/1.1 403 Forbidden"},
      {"after an answer given before its body was read",
       stopScans(30) + "GET /nope HTTP/1.1\r\n" + host() + "Content-Length: 100000\r\n\r\n" +
           std::string(100000, 'y') + stopScans(10),
       30, "HTTP/1.1 404 Not Found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    engine.clear();
    // Little room for answers on the client's side: most of them wait on the server's. (What
    // follows the end is more than the service reads ahead, so some of it is left unread.)
    RawConnection connection(helper->port(), 4096);
    ASSERT_TRUE(connection.connected());
    connection.send(c.bytes);
    // The client is busy for a while before it reads: by then the service has ended the
    // connection, with most answers still waiting on its side.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::string answers;
    EXPECT_TRUE(connection.closedByPeer(&answers));
    EXPECT_FALSE(connection.wasReset());
    EXPECT_EQ(engine.calls().size(), c.ran);
    EXPECT_EQ(occurrences(answers, "HTTP/1.1 200 OK"), c.ran);
    const bool refused = std::string_view(c.last) != "HTTP/1.1 200 OK";
    EXPECT_EQ(occurrences(answers, "HTTP/1.1 "), c.ran + (refused ? 1 : 0));
    const std::string lastAnswer =
        answers.substr(std::min(answers.rfind("HTTP/1.1 "), answers.size()));
    EXPECT_EQ(statusLine(lastAnswer), c.last);
    EXPECT_EQ(occurrences(lastAnswer, "\r\nConnection: close\r\n"), 1u) << lastAnswer;
  }
}

// A client that has not read its answers yet may send its next request a moment after the
// service has decided to end the connection: it is read and dropped, never answered with a
// reset that would throw away the answers still on their way. So for every end the service
// decides after an answer, whether or not input was waiting at that moment.
TEST_F(ConnectionTest, ARequestSentJustAfterTheEndLeavesEveryAnswerDelivered) {
  ASSERT_TRUE(helper->serving());
  const auto closing = [this](std::string request) {
    return request.insert(request.find("\r\n") + 2, "Connection: close\r\n");
  };
  struct Case {
    const char* why;
    std::string bytes;  // the requests sent ahead; all of them run
    std::size_t ran;
    std::chrono::milliseconds late;  // from the last run to the request sent after the end
  };
  const std::vector<Case> cases = {
      {"the 100th request, 50 ms before the next", stopScans(100), 100,
       std::chrono::milliseconds(50)},
      {"the 100th request, 300 ms before the next", stopScans(100), 100,
       std::chrono::milliseconds(300)},
      {"a request that asks to close", stopScans(49) + closing(request("/stopScan")), 50,
       std::chrono::milliseconds(50)},
      {"a request with both a length and chunks",
       stopScans(49) + "POST /stopScan HTTP/1.1\r\n" + host() +
           "Transfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\n4\r\nnull\r\n0\r\n\r\n",
       50, std::chrono::milliseconds(50)},
      {"chunks from an HTTP/1.0 client",
       stopScans(49) + "POST /stopScan HTTP/1.0\r\n" + host() +
           "Transfer-Encoding: chunked\r\n\r\n4\r\nnull\r\n0\r\n\r\n",
       50, std::chrono::milliseconds(50)},
      // The service ends a connection 5 s after its last request.
      {"a connection gone quiet", stopScans(80), 80, std::chrono::milliseconds(6000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    engine.clear();
    // Little room for answers on the client's side: most of them wait on the server's.
    RawConnection connection(helper->port(), 4096);
    ASSERT_TRUE(connection.connected());
    ASSERT_TRUE(connection.send(c.bytes));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (engine.calls().size() < c.ran && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(engine.calls().size(), c.ran);
    std::this_thread::sleep_for(c.late);
    connection.send(request("/stopAdvertising"));
    std::string answers;
    EXPECT_TRUE(connection.closedByPeer(&answers));
    EXPECT_FALSE(connection.wasReset());
    EXPECT_EQ(occurrences(answers, "HTTP/1.1 200 OK"), c.ran);
    EXPECT_EQ(occurrences(answers, "HTTP/1.1 "), c.ran);
    EXPECT_EQ(engine.calls().size(), c.ran);
  }
}

// The service ends a kept-alive connection gone quiet after 5 s, and until then it holds its
// worker. Its clients keep their side open after that (plug-ins and HTTP libraries do, until
// their next use); the next connection waiting for a worker is served as soon as one is
// ended, not once its client closes or the end's lingering runs out.
TEST_F(ConnectionTest, AQuietConnectionsWorkerServesTheNextOneAsSoonAsItIsEnded) {
  ASSERT_TRUE(helper->serving());
  std::vector<std::unique_ptr<RawConnection>> quiet;
  for (unsigned i = 0; i < HTTPServer::workers(); ++i) {
    quiet.push_back(std::make_unique<RawConnection>(helper->port()));
    ASSERT_TRUE(quiet.back()->connected());
    ASSERT_TRUE(quiet.back()->send(request("/stopScan")));
    ASSERT_EQ(statusLine(quiet.back()->readAnswer()), "HTTP/1.1 200 OK");
  }
  // Every worker now holds one of them.
  RawConnection next(helper->port());
  ASSERT_TRUE(next.connected());
  ASSERT_TRUE(next.send(request("/stopAdvertising")));
  std::vector<const RawConnection*> watched;
  watched.reserve(quiet.size() + 1);
  for (const auto& connection : quiet) watched.push_back(connection.get());
  watched.push_back(&next);
  const auto moments = whenReadable(watched, std::chrono::seconds(20));

  ASSERT_TRUE(moments.back()) << "the next connection was not answered";
  EXPECT_EQ(statusLine(next.readAnswer()), "HTTP/1.1 200 OK");
  std::optional<Moment> firstEnd;
  for (std::size_t i = 0; i < quiet.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(moments[i]) << "a quiet connection was not ended";
    if (!firstEnd || *moments[i] < *firstEnd) firstEnd = moments[i];
    std::string rest;
    EXPECT_TRUE(quiet[i]->closedByPeer(&rest));
    EXPECT_FALSE(quiet[i]->wasReset());
    EXPECT_EQ(rest, "");
  }
  // Within moments of the first end; a worker that lingered with its client held it 2 s more.
  EXPECT_LT(*moments.back() - *firstEnd, std::chrono::seconds(1));
  EXPECT_EQ(engine.callTexts().back(), "stopAdvertising()");
}

// Connections as many as the workers reach their 100th request together, and their clients
// keep their side open once they have read every answer and the end: the next connection is
// served at once.
TEST_F(ConnectionTest, ConnectionsEndedAtTheirHundredthRequestLeaveTheNextOneServedAtOnce) {
  ASSERT_TRUE(helper->serving());
  std::vector<std::unique_ptr<RawConnection>> full;
  for (unsigned i = 0; i < HTTPServer::workers(); ++i) {
    full.push_back(std::make_unique<RawConnection>(helper->port()));
    ASSERT_TRUE(full.back()->connected());
  }
  for (const auto& connection : full) ASSERT_TRUE(connection->send(stopScans(100)));
  for (std::size_t i = 0; i < full.size(); ++i) {
    SCOPED_TRACE(i);
    std::string answers;
    ASSERT_TRUE(full[i]->closedByPeer(&answers));
    EXPECT_FALSE(full[i]->wasReset());
    EXPECT_EQ(occurrences(answers, "HTTP/1.1 200 OK"), 100u);
    EXPECT_EQ(occurrences(answers, "HTTP/1.1 "), 100u);
  }
  // Every one of them has been ended.
  RawConnection next(helper->port());
  ASSERT_TRUE(next.connected());
  const Moment sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(next.send(request("/stopAdvertising")));
  EXPECT_EQ(statusLine(next.readAnswer()), "HTTP/1.1 200 OK");
  // A worker that lingered with its client held it up to 2 s more.
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(1));
  EXPECT_EQ(engine.calls().size(), full.size() * 100 + 1);
}

// A client that sends all its requests ahead carries on over a new connection with those the
// service did not answer, however many there are.
TEST_F(ConnectionTest, RequestsSentAheadPastTheEndOfAConnectionAreServedOnTheNext) {
  ASSERT_TRUE(helper->serving());
  std::size_t left = 250;
  int connections = 0;
  while (left > 0 && connections < 10) {
    ++connections;
    RawConnection connection(helper->port());
    ASSERT_TRUE(connection.connected());
    connection.send(stopScans(left));
    connection.finishSending();
    std::string answers;
    EXPECT_TRUE(connection.closedByPeer(&answers));
    EXPECT_FALSE(connection.wasReset());
    const std::size_t answered = occurrences(answers, "HTTP/1.1 200 OK");
    EXPECT_EQ(answered, std::min<std::size_t>(left, 100));
    EXPECT_EQ(occurrences(answers, "HTTP/1.1 "), answered);
    left -= std::min(left, answered);
  }
  EXPECT_EQ(connections, 3);
  EXPECT_EQ(engine.calls().size(), 250u);
}

// Dropping what a client sends after the end goes on only for a couple of seconds, however
// much the client goes on sending.
TEST_F(ConnectionTest, AClientThatNeverStopsSendingIsCutOffAfterTheLinger) {
  ASSERT_TRUE(helper->serving());
  RawConnection connection(helper->port());
  ASSERT_TRUE(connection.connected());
  ASSERT_TRUE(connection.send("POST /stopScan HTTP/1.1\r\n" + host() +
                              "Content-Length: 999999999\r\n\r\n"));
  EXPECT_EQ(statusLine(connection.readHead()), "HTTP/1.1 413 Payload Too Large");
  const auto answered = std::chrono::steady_clock::now();
  std::thread sender([&connection] {
    const std::string block(65536, 'z');
    while (connection.send(block)) {
    }
  });
  sender.join();
  EXPECT_LT(std::chrono::steady_clock::now() - answered, std::chrono::seconds(5));
  EXPECT_TRUE(engine.calls().empty());
}

TEST_F(ConnectionTest, StoppingEndsALingeringConnectionAtOnce) {
  ASSERT_TRUE(helper->serving());
  RawConnection connection(helper->port());
  ASSERT_TRUE(connection.connected());
  // Refused with most of its body still to come; the client neither sends it nor closes.
  ASSERT_TRUE(connection.send("POST /stopScan HTTP/1.1\r\n" + host() +
                              "Origin: http://evil.example\r\nContent-Length: 100000\r\n\r\n" +
                              std::string(1000, 'z')));
  std::string answer;
  EXPECT_TRUE(connection.closedByPeer(&answer));
  EXPECT_EQ(statusLine(answer), "HTTP/1.1 403 Forbidden");
  const int port = helper->port();
  const auto start = std::chrono::steady_clock::now();
  helper.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_EQ(serverEndOf(port, connection.localPort()), -1) << "its descriptor is still open";
}

}  // namespace
}  // namespace helper::testing
