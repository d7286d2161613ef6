// Only local programs may call the service: requests that a web page could send are refused.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RecordingPluginApi.h"
#include "RunningHelper.h"
#include "Sockets.h"
#include "TestEngine.h"

namespace helper::testing {
namespace {

// Sends `request` as written over a fresh connection and answers the status line.
std::string rawStatusLine(int port, const std::string& request) {
  // "not sent" marks a failed connect or send. It can never equal a real status line, so the
  // comparing test fails plainly.
  RawConnection connection(port);
  if (!connection.connected() || !connection.send(request)) return "not sent";
  return statusLine(connection.readUntil("\r\n"));
}

// RecordingPluginApi keeps a list of the calls it receives, so tests can show that a refused
// request never reached the engine. The members are declared in build order: the log, then scripts
// that write to it, then the engine, and the helper last because it uses both engine and scripts.
class LocalRequestTest : public ::testing::Test {
 protected:
  LocalRequestTest() : helper(engine, scripts) {}

  // Only "GET" chooses Get. Any other method sends a POST with the body "null". -1 stands for no
  // answer at all, which no HTTP status can match.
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
  // Each case changes only an Origin or Host header on a request that would otherwise pass, and
  // every one must answer 403.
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
  // Besides not calling the engine, refusals print nothing to the helper's output.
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

// The default client Host passes, as do localhost and a differently cased LocalHost. /version is
// not recorded as an engine call, so only the three stopScan calls appear.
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

// Each case breaks the header syntax in a way the HTTP library might smooth over. Each must get
// 403 with Connection: close, and the server must close the connection afterwards instead of
// reading another request.
TEST_F(LocalRequestTest, HeaderLinesTheLibraryWouldDropOrRenameAreRefusedAndEndTheConnection) {
  ASSERT_TRUE(helper.serving());
  const std::string host = "Host: 127.0.0.1:" + std::to_string(helper.port()) + "\r\n";
  struct Case {
    const char* why;
    std::string headers;
  };
  const std::vector<Case> refused = {
      {"an Origin with an empty value", host + "Origin:\r\n"},
      {"an Origin of blanks only", host + "Origin:   \r\n"},
      {"a blank before the colon of Origin", host + "Origin : https://example.com\r\n"},
      {"a tab before the colon of Origin", host + "Origin\t: https://example.com\r\n"},
      {"a blank before the colon of any header", host + "Accept : */*\r\n"},
      {"a blank before the colon of Host",
       "Host : 127.0.0.1:" + std::to_string(helper.port()) + "\r\n"},
      {"a line without a colon", host + "Origin\r\n"},
      {"a folded line", host + "Accept: */*\r\n  Origin: x\r\n"},
      {"a NUL byte in Host",
       "Host: 127.0.0.1:" + std::to_string(helper.port()) + std::string(1, '\0') + "\r\n"},
      {"a NUL inside the Host name",
       "Host: localhost" + std::string(1, '\0') + ":" + std::to_string(helper.port()) + "\r\n"},
      {"an encoded NUL in Host", "Host: localhost%00:" + std::to_string(helper.port()) + "\r\n"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.why);
    RawConnection connection(helper.port());
    ASSERT_TRUE(connection.connected());
    // Only the head is sent at first. The 4-byte body follows the refusal, and the connection must
    // already be closing.
    connection.send("POST /stopScan HTTP/1.1\r\n" + c.headers + "Content-Length: 4\r\n\r\n");
    const std::string head = connection.readHead();
    EXPECT_EQ(statusLine(head), "HTTP/1.1 403 Forbidden");
    EXPECT_NE(head.find("\r\nConnection: close\r\n"), std::string::npos) << head;
    connection.send("null");
    EXPECT_TRUE(connection.closedByPeer());
  }
  EXPECT_TRUE(engine.calls().empty());

  // The same request, well formed, is served.
  EXPECT_EQ(rawStatusLine(helper.port(), "POST /stopScan HTTP/1.1\r\n" + host +
                                             "Accept: */*\r\nContent-Length: 4\r\n\r\nnull"),
            "HTTP/1.1 200 OK");
}

// The refused request's body is itself a complete request: it is never read as one.
TEST(LocalRequestEngineTest, ARefusedRequestsBodyNeverReachesTheEngine) {
  // The real TestEngine is used so its last error can show whether any request reached it.
  ble::testing::TestEngine engine;
  RunningHelper helper(engine.plugin, engine.scripts);
  ASSERT_TRUE(helper.post("/setLastError", R"({"code":7,"message":"kept"})"));
  const std::string port = std::to_string(helper.port());
  const std::string smuggledBody = R"({"code":8,"message":"smuggled"})";
  // The body is a whole request of its own that would set error 8. Its Content-Length is its
  // body's size, so it parses cleanly if the server ever reads it as a request.
  const std::string smuggled = "POST /setLastError HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                               "\r\nContent-Length: " + std::to_string(smuggledBody.size()) +
                               "\r\n\r\n" + smuggledBody;
  struct Case {
    const char* why;
    std::string headers;
    const char* status;
  };
  // A Content-Encoding header gets 415 rather than 403, and its body must still not be served.
  const std::vector<Case> refusals = {
      {"a foreign Host", "Host: attacker.example\r\n", "HTTP/1.1 403 Forbidden"},
      {"an Origin", "Host: 127.0.0.1:" + port + "\r\nOrigin: https://example.com\r\n",
       "HTTP/1.1 403 Forbidden"},
      {"an encoded body", "Host: 127.0.0.1:" + port + "\r\nContent-Encoding: gzip\r\n",
       "HTTP/1.1 415 Unsupported Media Type"},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.why);
    RawConnection connection(helper.port());
    ASSERT_TRUE(connection.connected());
    // The head first, the body once the refusal is out: the body arrives on its own.
    connection.send("POST /stopScan HTTP/1.1\r\n" + c.headers +
                    "Content-Length: " + std::to_string(smuggled.size()) + "\r\n\r\n");
    EXPECT_EQ(statusLine(connection.readHead()), c.status);
    connection.send(smuggled);
    std::string rest;
    // rest would hold a second response if the server had read the body as a new request.
    EXPECT_TRUE(connection.closedByPeer(&rest));
    EXPECT_EQ(rest, "") << "the body was answered as a request";
  }
  // The error is still 7 and "kept", which shows the inner setLastError never ran.
  EXPECT_EQ(engine.plugin.getLastError(), 7);
  EXPECT_EQ(engine.plugin.getLastErrorMessage(), "kept");
}

// Unlike the bad-request path, which leaves -300, a refusal for Origin or Host writes no last
// error.
TEST(LocalRequestEngineTest, ARefusedRequestLeavesTheEnginesLastErrorAlone) {
  ble::testing::TestEngine engine;
  RunningHelper helper(engine.plugin, engine.scripts);
  ASSERT_TRUE(helper.post("/setLastError", R"({"code":7,"message":"kept"})"));
  auto client = helper.client();
  const auto refused = client.Post("/setLastError", {{"Origin", "https://example.com"}},
                                   R"({"code":8,"message":"page"})", "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  // The empty body would count as a bad request if it were judged. A 403 answer shows the Host
  // check comes first.
  const auto bad = client.Post("/stopScan", {{"Host", "attacker.example"}}, "", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 403) << "refused before the body is judged";
  EXPECT_EQ(engine.plugin.getLastError(), 7);
  EXPECT_EQ(engine.plugin.getLastErrorMessage(), "kept");
}

}  // namespace
}  // namespace helper::testing
