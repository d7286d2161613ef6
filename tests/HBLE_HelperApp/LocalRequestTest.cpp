// Only local programs may call the service: requests that a web page could send are refused.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "RecordingPluginApi.h"
#include "RunningHelper.h"
#include "TestEngine.h"

namespace helper::testing {
namespace {

// Sends `request` as written over a fresh connection and answers the status line.
std::string rawStatusLine(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return "socket failed";
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char buffer[512];
    ssize_t n;
    while (answer.find("\r\n") == std::string::npos &&
           (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
      answer.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return answer.substr(0, answer.find("\r\n"));
}

class LocalRequestTest : public ::testing::Test {
 protected:
  LocalRequestTest() : helper(engine, scripts) {}

  int statusWith(const char* method, const std::string& path, const httplib::Headers& headers) {
    auto client = helper.client();
    const auto answer = std::string(method) == "GET"
                            ? client.Get(path.c_str(), headers)
                            : client.Post(path.c_str(), headers, "null", "application/json");
    return answer ? answer->status : -1;
  }

  logging::CaptureSink systemLog;
  ble::ScriptScheduler scripts{dispatch::systemClock(), systemLog};
  RecordingPluginApi engine;
  RunningHelper helper;
};

TEST_F(LocalRequestTest, RequestsFromWebPagesAreRefusedBeforeTheEngineIsAsked) {
  ASSERT_TRUE(helper.serving());
  const std::string port = std::to_string(helper.port());
  struct Case {
    const char* why;
    const char* method;
    const char* path;
    httplib::Headers headers;
  };
  const std::vector<Case> refused = {
      {"a page's cross-site POST", "POST", "/stopScan", {{"Origin", "https://example.com"}}},
      {"an opaque origin", "POST", "/stopScan", {{"Origin", "null"}}},
      {"even a loopback origin", "POST", "/stopScan", {{"Origin", "http://127.0.0.1:" + port}}},
      {"origin on the version", "GET", "/version", {{"Origin", "https://example.com"}}},
      {"origin on the script queue", "POST", "/dequeueScriptIfTime", {{"origin", "x"}}},
      {"origin on a path without a route", "POST", "/nope", {{"Origin", "x"}}},
      {"a rebound host name", "POST", "/stopScan", {{"Host", "attacker.example:" + port}}},
      {"a rebound name on the version", "GET", "/version", {{"Host", "attacker.example"}}},
      {"another port",
       "POST",
       "/stopScan",
       {{"Host", "127.0.0.1:" + std::to_string(helper.port() + 1)}}},
      {"no port", "POST", "/stopScan", {{"Host", "localhost"}}},
      {"a host that only starts right",
       "POST",
       "/stopScan",
       {{"Host", "localhost:" + port + ".attacker.example"}}},
      {"another loopback address", "POST", "/stopScan", {{"Host", "127.0.0.2:" + port}}},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(statusWith(c.method, c.path, c.headers), 403) << c.why;
  }
  EXPECT_TRUE(engine.calls().empty());
  EXPECT_TRUE(helper.out.lines().empty());

  // Without a Host header, or with two of them.
  EXPECT_EQ(
      rawStatusLine(helper.port(), "POST /stopScan HTTP/1.0\r\nContent-Length: 4\r\n\r\nnull"),
      "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(rawStatusLine(helper.port(), "POST /stopScan HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                             "\r\nHost: attacker.example\r\nContent-Length: 4\r\n"
                                             "Connection: close\r\n\r\nnull"),
            "HTTP/1.1 403 Forbidden");
  EXPECT_TRUE(engine.calls().empty());
}

TEST_F(LocalRequestTest, ThePlugInsRequestsStillPass) {
  const std::string port = std::to_string(helper.port());
  EXPECT_EQ(statusWith("POST", "/stopScan", {}), 200) << "Host 127.0.0.1:<port>";
  EXPECT_EQ(statusWith("POST", "/stopScan", {{"Host", "localhost:" + port}}), 200);
  EXPECT_EQ(statusWith("POST", "/stopScan", {{"Host", "LocalHost:" + port}}), 200);
  EXPECT_EQ(statusWith("GET", "/version", {{"Host", "localhost:" + port}}), 200);
  EXPECT_EQ(engine.callTexts(),
            (std::vector<std::string>{"stopScan()", "stopScan()", "stopScan()"}));
  EXPECT_EQ(
      rawStatusLine(helper.port(), "POST /stopScan HTTP/1.1\r\nHost: localhost:" + port +
                                       "\r\nContent-Length: 4\r\nConnection: close\r\n\r\nnull"),
      "HTTP/1.1 200 OK");
}

TEST(LocalRequestEngineTest, ARefusedRequestLeavesTheEnginesLastErrorAlone) {
  ble::testing::TestEngine engine;
  RunningHelper helper(engine.plugin, engine.scripts);
  ASSERT_TRUE(helper.post("/setLastError", R"({"code":7,"message":"kept"})"));
  auto client = helper.client();
  const auto refused = client.Post("/setLastError", {{"Origin", "https://example.com"}},
                                   R"({"code":8,"message":"page"})", "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  const auto bad = client.Post("/stopScan", {{"Host", "attacker.example"}}, "", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 403) << "refused before the body is judged";
  EXPECT_EQ(engine.plugin.getLastError(), 7);
  EXPECT_EQ(engine.plugin.getLastErrorMessage(), "kept");
}

}  // namespace
}  // namespace helper::testing
