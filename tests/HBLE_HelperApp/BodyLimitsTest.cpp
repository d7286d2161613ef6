// What a request body may be: its size however it is sent, its encoding, its nesting.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "helper/HTTPServer.h"
#include "RecordingPluginApi.h"
#include "RunningHelper.h"
#include "Sockets.h"
#include "dispatch/Clock.h"

namespace helper::testing {
namespace {

// `body` in chunks of at most `size` bytes, with the closing chunk.
std::string chunked(const std::string& body, std::size_t size) {
  // Each chunk is its length in lowercase hex, CRLF, the bytes, then CRLF. The loop steps by
  // `size`, so the last chunk holds what is left: 1001 bytes in pieces of 100 give ten chunks of
  // "64" and one of "1".
  std::string encoded;
  char length[32];
  for (std::size_t at = 0; at < body.size(); at += size) {
    const std::string piece = body.substr(at, size);
    // The 32-byte buffer is far more than the hex digits of any size_t plus CRLF need.
    std::snprintf(length, sizeof length, "%zx\r\n", piece.size());
    encoded += length + piece + "\r\n";
  }
  // A zero-size chunk followed by an empty line ends the body, with no trailer headers.
  return encoded + "0\r\n\r\n";
}

class BodyLimitsTest : public ::testing::Test {
 protected:
  // The request line and headers up to the blank line that ends them; callers append the body.
  // Each header in `headers` must carry its own CRLF.
  std::string head(const RunningHelper& helper, const std::string& path,
                   const std::string& headers) const {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(helper.port()) +
           "\r\n" + headers + "\r\n";
  }

  // Declared before `scripts`, because members are built in order and the scheduler is built from
  // this sink.
  logging::CaptureSink systemLog;
  ble::ScriptScheduler scripts{dispatch::systemClock(), systemLog};
  RecordingPluginApi engine;
};

// The same limit holds whether the size is announced up front or only adds up chunk by chunk.
TEST_F(BodyLimitsTest, AChunkedBodyIsHeldToTheSameLimitAsOneWithALength) {
  constexpr std::size_t kLimit = 1000;
  // The cases below take 1000 bytes as the largest body accepted by this helper.
  RunningHelper helper(engine, scripts, kLimit);
  ASSERT_TRUE(helper.serving());
  // Valid JSON of any size: null and blanks.
  const auto body = [](std::size_t size) { return "null" + std::string(size - 4, ' '); };
  struct Case {
    const char* why;
    std::string headers;
    std::string body;
    const char* status;
  };
  // For chunks, 900 bytes in nine chunks pass, but 1001 bytes in eleven are refused. So are 100000
  // bytes in a single chunk whose announced size alone is past the limit.
  const std::vector<Case> cases = {
      {"a length at the limit", "Content-Length: 1000\r\n", body(1000), "HTTP/1.1 200 OK"},
      {"a length past the limit", "Content-Length: 1001\r\n", body(1001),
       "HTTP/1.1 413 Payload Too Large"},
      {"chunks within the limit", "Transfer-Encoding: chunked\r\n", chunked(body(900), 100),
       "HTTP/1.1 200 OK"},
      {"chunks past the limit", "Transfer-Encoding: chunked\r\n", chunked(body(1001), 100),
       "HTTP/1.1 413 Payload Too Large"},
      {"one chunk far past the limit", "Transfer-Encoding: chunked\r\n",
       chunked(body(100000), 100000), "HTTP/1.1 413 Payload Too Large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    engine.clear();
    RawConnection connection(helper.port());
    ASSERT_TRUE(connection.connected());
    connection.send(head(helper, "/stopScan", c.headers) + c.body);
    const std::string answer = connection.readHead();
    EXPECT_EQ(statusLine(answer), c.status);
    // Only a 200 may reach the engine. A refusal must leave no call on it and must both announce
    // and carry out the close of the connection.
    const bool served = std::string(c.status) == "HTTP/1.1 200 OK";
    EXPECT_EQ(engine.calls().size(), served ? 1u : 0u);
    if (!served) {
      EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
      EXPECT_TRUE(connection.closedByPeer());
    }
  }
}

TEST_F(BodyLimitsTest, TheServiceTakesBodiesUpTo100MiB) {
  RunningHelper helper(engine, scripts);
  ASSERT_TRUE(helper.serving());
  // Announced sizes on either side of the limit, with no body sent: one past it is refused
  // for its size, one at it is taken and then found cut short.
  struct Case {
    const char* length;
    const char* status;
  };
  // 104857600 is 100 × 1024 × 1024.
  for (const Case& c : {Case{"104857601", "HTTP/1.1 413 Payload Too Large"},
                        Case{"104857600", "HTTP/1.1 400 Bad Request"}}) {
    SCOPED_TRACE(c.length);
    RawConnection connection(helper.port());
    ASSERT_TRUE(connection.connected());
    connection.send(head(helper, "/stopScan", std::string("Content-Length: ") + c.length + "\r\n"));
    // Ends the client's sending side, so the accepted length is found cut short with no body byte,
    // rather than awaited.
    connection.finishSending();
    EXPECT_EQ(statusLine(connection.readHead()), c.status);
  }
  // Neither case reaches the engine, not even the one whose announced size is accepted.
  EXPECT_TRUE(engine.calls().empty());
}

TEST_F(BodyLimitsTest, AnEncodedBodyIsRefusedUnread) {
  RunningHelper helper(engine, scripts);
  ASSERT_TRUE(helper.serving());
  // Every Content-Encoding value is refused with 415, "identity" included.
  for (const char* encoding : {"gzip", "deflate", "br", "identity", "x-unknown"}) {
    SCOPED_TRACE(encoding);
    auto client = helper.client();
    const auto answer = client.Post("/setLastError", {{"Content-Encoding", encoding}},
                                    R"({"code":1,"message":"m"})", "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 415);
  }
  EXPECT_TRUE(engine.calls().empty());
  // A refused encoding leaves no line in the helper's own log either.
  EXPECT_TRUE(helper.out.lines().empty());
}

// Depth counts each opening bracket or brace, arrays and objects alike. At 512 levels a body is
// accepted, and at 513 it is a parse error.
TEST_F(BodyLimitsTest, NestingDeeperThan512LevelsIsABadBody) {
  RunningHelper helper(engine, scripts);
  ASSERT_TRUE(helper.serving());
  // Depth 3 gives "[[[]]]".
  const auto arrays = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // Depth 2 gives {"a":{"a":null}}.
  const auto objects = [](std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
    return text + "null" + std::string(depth, '}');
  };
  struct Case {
    const char* why;
    std::string body;
    int status;
  };
  // One object holding 512 nested arrays is 513 levels. The 4 MiB of unclosed '[' is refused as a
  // bad body like any other too deep.
  const std::vector<Case> cases = {
      {"arrays 512 deep", arrays(512), 200},
      {"objects 512 deep", objects(512), 200},
      {"brackets inside a string do not nest", "\"" + std::string(100000, '[') + "\\\"{\"", 200},
      {"arrays 513 deep", arrays(513), 400},
      {"objects 513 deep", objects(513), 400},
      {"an object of arrays 513 deep", "{\"a\":" + arrays(512) + "}", 400},
      {"a few megabytes of openings", std::string(4 << 20, '['), 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    engine.clear();
    helper.out.clear();
    const auto answer = helper.post("/getLastError", c.body);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    const auto lines = helper.out.lines();
    // Exactly one log line per request, whether it succeeded or failed.
    ASSERT_EQ(lines.size(), 1u);
    if (c.status == 200) {
      EXPECT_EQ(lines[0], "HTTPServer: Request OK");
      continue;
    }
    // A bad body gets the -300 envelope with "?" as result. The parse error is logged and also
    // stored on the engine through setLastError.
    EXPECT_EQ(
        answer->body,
        R"({"lastError":-300,"lastErrorMessage":"Helper App received bad request","result":"?"})");
    EXPECT_EQ(lines[0].rfind("HTTPServer: JSON Error: [json.exception.parse_error.", 0), 0u)
        << lines[0];
    EXPECT_EQ(engine.callTexts(), (std::vector<std::string>{"setLastError(-300, Helper App "
                                                            "received bad request)"}));
  }
}

// With neither Content-Length nor Transfer-Encoding, the body is taken as empty right after the
// head. /dequeueScriptIfTime accepts that and answers "null" without logging. /stopScan and
// /connect need JSON, so empty text is a parse error answered 400.
TEST_F(BodyLimitsTest, ARequestWithoutALengthOrChunksHasAnEmptyBody) {
  RunningHelper helper(engine, scripts);
  ASSERT_TRUE(helper.serving());
  const std::string badRequest =
      R"({"lastError":-300,"lastErrorMessage":"Helper App received bad request","result":"?"})";
  struct Case {
    const char* path;
    const char* status;
    std::string body;
  };
  for (const Case& c : {Case{"/dequeueScriptIfTime", "HTTP/1.1 200 OK", "null"},
                        Case{"/stopScan", "HTTP/1.1 400 Bad Request", badRequest},
                        Case{"/connect", "HTTP/1.1 400 Bad Request", badRequest}}) {
    SCOPED_TRACE(c.path);
    engine.clear();
    helper.out.clear();
    RawConnection connection(helper.port());
    ASSERT_TRUE(connection.connected());
    // The client keeps its connection open: the answer must not wait for it to close.
    const auto start = std::chrono::steady_clock::now();
    connection.send(head(helper, c.path, ""));
    const std::string answer = connection.readAnswer();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(statusLine(answer), c.status);
    // The body is everything after the blank line that ends the head.
    EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), c.body);
    const auto lines = helper.out.lines();
    if (c.body == "null") {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].rfind("HTTPServer: JSON Error: ", 0), 0u) << lines[0];
    }
    // The connection carries the next request.
    connection.send(head(helper, "/getLastError", "Content-Length: 4\r\n") + "null");
    // The connection stays open for reuse after the 400 cases as well as the 200 one.
    EXPECT_EQ(statusLine(connection.readAnswer()), "HTTP/1.1 200 OK");
  }
}

}  // namespace
}  // namespace helper::testing
