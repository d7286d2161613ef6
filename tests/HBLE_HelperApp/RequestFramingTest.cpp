// Where one request ends and the next begins: no byte of a request that was refused, or
// answered before its body was read, is ever taken for another request, and a framing the
// service does not read is refused at once.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "RunningHelper.h"
#include "Sockets.h"
#include "TestEngine.h"
#include "helper/ChunkedBody.h"
#include "helper/ConnectionStream.h"

namespace helper::testing {
namespace {

using std::chrono::steady_clock;

// How many answers a run of bytes from the server holds.
std::size_t answerCount(const std::string& bytes) {
  std::size_t count = 0;
  for (auto at = bytes.find("HTTP/1.1 "); at != std::string::npos;
       at = bytes.find("HTTP/1.1 ", at + 1)) {
    ++count;
  }
  return count;
}

class RequestFramingTest : public ::testing::Test {
 protected:
  RequestFramingTest() : helper(engine.plugin, engine.scripts) {}

  void SetUp() override {
    ASSERT_TRUE(helper.serving());
    ASSERT_TRUE(helper.post("/setLastError", R"({"code":7,"message":"kept"})"));
  }

  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(helper.port()) + "\r\n"; }

  // A local request that would change the engine's last error to 4242, if it ever ran.
  std::string inner() const {
    const std::string body = R"({"code":4242,"message":"inner"})";
    return "POST /setLastError HTTP/1.1\r\n" + host() +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  // Sends `bytes` in one piece and reads until the server ends the connection, which must
  // come within a second, in order (no reset), after one answer with one Connection header
  // that says close. The status line of the answer, or a text that says what went wrong.
  std::string answeredAndClosed(const std::string& bytes) {
    RawConnection connection(helper.port());
    if (!connection.connected() || !connection.send(bytes)) return "not sent";
    const auto start = steady_clock::now();
    std::string answers;
    const bool closed = connection.closedByPeer(&answers);
    if (!closed) return "not closed: " + answers;
    if (connection.wasReset()) return "reset: " + answers;
    if (steady_clock::now() - start > std::chrono::seconds(1)) return "closed late: " + answers;
    if (answerCount(answers) != 1) return "answers: " + answers;
    if (answers.find("\r\nConnection: close\r\n") == std::string::npos ||
        answers.find("\r\nConnection:") != answers.rfind("\r\nConnection:"))
      return "not one Connection: close: " + answers;
    return statusLine(answers);
  }

  void expectLastErrorKept() {
    const auto answer = helper.postOk("/getLastError", "null");
    EXPECT_EQ(answer.value("lastError", 0), 7) << answer.dump();
    EXPECT_EQ(answer.value("lastErrorMessage", ""), "kept");
  }

  ble::testing::TestEngine engine;
  RunningHelper helper;
};

// A web page can make its request's body a request of its own; so can a careless client.
TEST_F(RequestFramingTest, ABodyLeftUnreadIsNeverServedAsARequest) {
  const std::string longPath = "/stopScan?" + std::string(9000, 'a');
  const std::string length = "Content-Length: " + std::to_string(inner().size()) + "\r\n";
  const std::string origin = "Origin: http://evil.example\r\n";
  const std::string foreign = "Host: evil.example\r\n";
  // Header lines of at least `size` bytes in all.
  const auto manyLines = [](std::size_t size) {
    std::string lines;
    for (int i = 0; lines.size() < size; ++i) {
      lines += "X-Pad-" + std::to_string(i) + ": " + std::string(1000, 'p') + "\r\n";
    }
    return lines;
  };
  // The requests served leave the last error alone (the version, the script queue).
  struct Case {
    const char* why;
    std::string request;  // the inner request follows it
    const char* status;
  };
  const std::vector<Case> cases = {
      {"a path too long, with an Origin",
       "POST " + longPath + " HTTP/1.1\r\n" + host() + origin + length + "\r\n",
       "HTTP/1.1 414 URI Too Long"},
      {"a path too long, from a foreign host",
       "POST " + longPath + " HTTP/1.1\r\n" + foreign + length + "\r\n",
       "HTTP/1.1 414 URI Too Long"},
      {"an unsatisfiable range, with an Origin",
       "POST /stopScan HTTP/1.1\r\n" + host() + origin + "Range: bytes=5-3\r\n" + length + "\r\n",
       "HTTP/1.1 416 Range Not Satisfiable"},
      {"an unsatisfiable range, from a foreign host",
       "POST /stopScan HTTP/1.1\r\n" + foreign + "Range: bytes=5-3\r\n" + length + "\r\n",
       "HTTP/1.1 416 Range Not Satisfiable"},
      {"a header line too long",
       "POST /stopScan HTTP/1.1\r\n" + host() + "X-Long: " + std::string(9000, 'b') + "\r\n" +
           length + "\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"a method the library does not know",
       "BREW /stopScan HTTP/1.1\r\n" + host() + length + "\r\n", "HTTP/1.1 400 Bad Request"},
      {"a body on the version, which reads none",
       "GET /version HTTP/1.1\r\n" + host() + length + "\r\n", "HTTP/1.1 200 OK"},
      {"a body on a path without a route", "GET /nope HTTP/1.1\r\n" + host() + length + "\r\n",
       "HTTP/1.1 404 Not Found"},
      {"a length that is not a number",
       "POST /stopScan HTTP/1.1\r\n" + host() + "Content-Length: abc\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"two lengths, the smaller first",
       "POST /stopScan HTTP/1.1\r\n" + host() + "Content-Length: 4\r\n" + "Content-Length: " +
           std::to_string(4 + inner().size()) + "\r\n\r\nnull",
       "HTTP/1.1 400 Bad Request"},
      {"a chunk not followed by CR LF",
       "POST /dequeueScriptIfTime HTTP/1.1\r\n" + host() +
           "Transfer-Encoding: chunked\r\n\r\n4\r\nnullXX\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"chunks beside a length",
       "POST /dequeueScriptIfTime HTTP/1.1\r\n" + host() + "Transfer-Encoding: chunked\r\n" +
           "Content-Length: 9\r\n\r\n4\r\nnull\r\n0\r\n\r\n",
       "HTTP/1.1 200 OK"},
      {"chunks from an HTTP/1.0 client that asks to keep the connection",
       "POST /dequeueScriptIfTime HTTP/1.0\r\n" + host() + "Connection: Keep-Alive\r\n" +
           "Transfer-Encoding: chunked\r\n\r\n4\r\nnull\r\n0\r\n\r\n",
       "HTTP/1.1 200 OK"},
      {"a refused request that asks to close",
       "POST /stopScan HTTP/1.1\r\n" + host() + origin + "Connection: close\r\n" + length + "\r\n",
       "HTTP/1.1 403 Forbidden"},
      {"a request line longer than the largest head",
       "POST /stopScan?" + std::string(ConnectionStream::kLargestHead, 'a') + " HTTP/1.1\r\n" +
           host() + length + "\r\n",
       "HTTP/1.1 414 URI Too Long"},
      {"a head larger than the largest head", "POST /stopScan HTTP/1.1\r\n" + host() +
                                                   manyLines(ConnectionStream::kLargestHead) +
                                                   length + "\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(answeredAndClosed(c.request + inner()), c.status);
    expectLastErrorKept();
  }
}

// Every line of a head ends in CR LF; a head read otherwise by one reader than by another
// could show the gate other lines than the routes.
TEST_F(RequestFramingTest, AHeadWithABareCrOrLfIsRefused) {
  const std::string body = R"({"code":4242,"message":"inner"})";
  const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
  struct Case {
    const char* why;
    std::string head;
  };
  const std::vector<Case> cases = {
      {"a foreign Host ended by LF alone, before the right one",
       "POST /setLastError HTTP/1.1\r\nHost: evil.example\n" + host() + length},
      {"an Origin after a bare CR",
       "POST /setLastError HTTP/1.1\r\n" + host() + "X-A: a\rOrigin: http://evil.example\r\n" +
           length},
      {"an Origin line ended by LF alone",
       "POST /setLastError HTTP/1.1\r\n" + host() + "Origin: x\n" + length},
      {"a request line ended by LF alone", "POST /setLastError HTTP/1.1\n" + host() + length},
      {"a bare CR in the request line", "POST /setLastError\r HTTP/1.1\r\n" + host() + length},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(answeredAndClosed(c.head + "\r\n" + body + inner()), "HTTP/1.1 400 Bad Request");
    expectLastErrorKept();
  }
}

// A head whose lines end otherwise never ends with CR LF CR LF: it is refused as soon as the
// first wrong line end comes, not after the client has gone quiet.
TEST_F(RequestFramingTest, AHeadIsRefusedAtItsFirstBareCrOrLf) {
  const std::string body = R"({"code":4242,"message":"inner"})";
  const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
  // A header line ended by LF alone instead of CR LF.
  const auto lfEnded = [](const std::string& line) {
    return line.substr(0, line.size() - 2) + "\n";
  };
  struct Case {
    const char* why;
    std::string bytes;  // all the client sends before it waits for an answer
  };
  const std::vector<Case> cases = {
      {"header lines ended by LF alone",
       "POST /setLastError HTTP/1.1\r\n" + lfEnded(host()) + lfEnded(length) + "\n" + body},
      {"every line ended by LF alone",
       "POST /setLastError HTTP/1.1\n" + lfEnded(host()) + lfEnded(length) + "\n" + body},
      {"a LF alone before the request line", "\nPOST /setLastError HTTP/1.1\n"},
      {"a CR alone in a header line", "POST /setLastError HTTP/1.1\r\n" + host() + "X-A: a\rb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(answeredAndClosed(c.bytes), "HTTP/1.1 400 Bad Request");
    expectLastErrorKept();
  }
}

// A framing the service does not read is answered at once, without waiting for a body.
TEST_F(RequestFramingTest, AFramingTheServiceDoesNotReadIsRefusedAtOnce) {
  struct Case {
    const char* why;
    std::string headers;
    const char* status;
  };
  const std::vector<Case> cases = {
      {"identity", "Transfer-Encoding: identity\r\n", "HTTP/1.1 400 Bad Request"},
      {"gzip", "Transfer-Encoding: gzip\r\n", "HTTP/1.1 400 Bad Request"},
      {"chunked, then identity", "Transfer-Encoding: chunked, identity\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"chunked, then identity in a second line",
       "Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"chunked twice", "Transfer-Encoding: chunked, chunked\r\n", "HTTP/1.1 400 Bad Request"},
      {"an empty coding after chunked", "Transfer-Encoding: chunked,\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"a coding the service does not decode, before chunked",
       "Transfer-Encoding: gzip, chunked\r\n", "HTTP/1.1 501 Not Implemented"},
      {"identity beside a length", "Transfer-Encoding: identity\r\nContent-Length: 4\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"two different lengths", "Content-Length: 5\r\nContent-Length: 6\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"two different lengths in one line", "Content-Length: 5, 6\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"a negative length", "Content-Length: -1\r\n", "HTTP/1.1 400 Bad Request"},
      {"a signed length", "Content-Length: +4\r\n", "HTTP/1.1 400 Bad Request"},
      {"a length beyond any number", "Content-Length: 18446744073709551616\r\n",
       "HTTP/1.1 413 Payload Too Large"},
      {"a length over the limit", "Content-Length: 104857601\r\n",
       "HTTP/1.1 413 Payload Too Large"},
      // The HTTP library drops a header line whose value is empty: the head as it came counts.
      {"an empty Transfer-Encoding", "Transfer-Encoding:\r\n", "HTTP/1.1 400 Bad Request"},
      {"a Transfer-Encoding of blanks", "Transfer-Encoding: \t \r\n", "HTTP/1.1 400 Bad Request"},
      {"an empty Transfer-Encoding beside a length",
       "Transfer-Encoding:\r\nContent-Length: 4\r\n", "HTTP/1.1 400 Bad Request"},
      {"an empty Transfer-Encoding beside chunked",
       "Transfer-Encoding:\r\nTransfer-Encoding: chunked\r\n", "HTTP/1.1 400 Bad Request"},
      {"an empty length", "Content-Length:\r\n", "HTTP/1.1 400 Bad Request"},
      {"an empty length beside another", "Content-Length: 4\r\nContent-Length: \r\n",
       "HTTP/1.1 400 Bad Request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // No body follows; a well-formed request is sent behind the head.
    EXPECT_EQ(answeredAndClosed("POST /stopScan HTTP/1.1\r\n" + host() + c.headers + "\r\n" +
                                inner()),
              c.status);
    expectLastErrorKept();
  }
}

// A chunk is refused by its size line, without waiting for the bytes it announces.
TEST_F(RequestFramingTest, AChunkThatCannotBeTakenIsRefusedByItsSizeLine) {
  struct Case {
    const char* why;
    std::string chunks;  // the inner request follows them
    const char* status;
  };
  const std::vector<Case> cases = {
      {"a size far past the limit", "FFFFFFFFFFFFFF\r\n", "HTTP/1.1 413 Payload Too Large"},
      {"a size one past the limit", "6400001\r\n", "HTTP/1.1 413 Payload Too Large"},
      {"a size past what the first chunk left of the limit",
       "4\r\nnull\r\n" + std::string("63FFFFF\r\n"), "HTTP/1.1 413 Payload Too Large"},
      {"a size line longer than a size and a few extensions",
       "4;" + std::string(ChunkedBody::kLongestSizeLine, 'x') + "\r\nnull\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(answeredAndClosed("POST /dequeueScriptIfTime HTTP/1.1\r\n" + host() +
                                "Transfer-Encoding: chunked\r\n\r\n" + c.chunks + inner()),
              c.status);
    expectLastErrorKept();
  }
}

// A head may hold 64 KiB, its blank line included, and a chunk-size line 4 KiB of size and
// extensions (its CR LF aside): requests at those limits are served, one byte more is refused.
TEST_F(RequestFramingTest, TheLimitsOfAHeadAndOfAChunkSizeLineFallAtTheByte) {
  constexpr std::size_t kHead = ConnectionStream::kLargestHead;
  constexpr std::size_t kSizeLine = ChunkedBody::kLongestSizeLine;
  // The request line and header lines given, then header lines that make the head, its blank
  // line included, `size` bytes long (none longer than the HTTP library takes).
  const auto headOf = [](std::string lines, std::size_t size) {
    std::size_t left = size - lines.size() - 2;
    for (int i = 0; left > 0; ++i) {
      const std::string name = "X-Pad-" + std::to_string(i) + ": ";
      const std::size_t length = left < 2000 ? left : 1000;
      lines += name + std::string(length - name.size() - 2, 'p') + "\r\n";
      left -= length;
    }
    return lines + "\r\n";
  };
  // Chunks whose first size line holds `size` bytes of size and extensions.
  const auto chunksWith = [](std::size_t size) {
    return "4;" + std::string(size - 2, 'x') + "\r\nnull\r\n0\r\n\r\n";
  };
  const std::string start = "POST /getLastError HTTP/1.1\r\n" + host() + "Connection: close\r\n";
  const std::string chunked = start + "Transfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* why;
    std::string request;  // the inner request follows it
    const char* status;
  };
  const std::vector<Case> cases = {
      {"a head at the limit", headOf(start + "Content-Length: 4\r\n", kHead) + "null",
       "HTTP/1.1 200 OK"},
      {"a head one byte over", headOf(start + "Content-Length: 4\r\n", kHead + 1) + "null",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"a chunk-size line at the limit", chunked + chunksWith(kSizeLine), "HTTP/1.1 200 OK"},
      {"a chunk-size line one byte over", chunked + chunksWith(kSizeLine + 1),
       "HTTP/1.1 400 Bad Request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(answeredAndClosed(c.request + inner()), c.status);
    expectLastErrorKept();
  }
}

TEST_F(RequestFramingTest, WellFramedRequestsShareAConnection) {
  RawConnection connection(helper.port());
  ASSERT_TRUE(connection.connected());
  const std::string setTo8 = R"({"code":8,"message":"eight"})";
  // Chunks in upper- and lower-case hexadecimal with an extension, a list of equal lengths,
  // a request without a body, each sent ahead of the next.
  connection.send("POST /setLastError HTTP/1.1\r\n" + host() +
                  "Transfer-Encoding: Chunked\r\n\r\n"
                  "A;part=one\r\n" +
                  setTo8.substr(0, 10) + "\r\n" + "0012 \r\n" + setTo8.substr(10) +
                  "\r\n0\r\n\r\n" + "POST /getLastErrorMessage HTTP/1.1\r\n" + host() +
                  "Content-Length: 4, 4\r\n\r\nnull" + "GET /version HTTP/1.1\r\n" + host() +
                  "\r\n" + "POST /getLastError HTTP/1.1\r\n" + host() +
                  "Content-Length: 4\r\nConnection: close\r\n\r\nnull");
  const std::string first = connection.readAnswer();
  EXPECT_EQ(statusLine(first), "HTTP/1.1 200 OK");
  EXPECT_EQ(first.find("Connection: close"), std::string::npos) << first;
  EXPECT_NE(connection.readAnswer().find(R"("result":"eight")"), std::string::npos);
  EXPECT_NE(connection.readAnswer().find("\r\n\r\n4.0.0.12"), std::string::npos);
  std::string last;
  EXPECT_TRUE(connection.closedByPeer(&last));
  EXPECT_NE(last.find(R"("result":"8")"), std::string::npos) << last;
}

TEST(ChunkedBodyTest, FindsTheEndOrTheBreakWhateverPiecesTheBytesComeIn) {
  constexpr std::uint64_t kAny = UINT64_MAX;
  enum class End { ended, open, broken, tooLarge };
  struct Case {
    const char* why;
    std::string bytes;
    std::uint64_t room;  // what the body may take
    std::size_t taken;   // the body's length, or where its framing breaks
    End end;
  };
  // A size line of `length` bytes of size and extensions, then its CR LF.
  const auto sizeLine = [](std::size_t length) {
    return "4;" + std::string(length - 2, 'x') + "\r\n";
  };
  const std::vector<Case> cases = {
      {"one chunk and what follows", "4\r\nnull\r\n0\r\n\r\nPOST", kAny, 14, End::ended},
      {"hexadecimal sizes and extensions", "a;x=1\r\n0123456789\r\n1 \r\nz\r\n000\r\n\r\n", kAny,
       33, End::ended},
      {"a size too large for 64 bits", "10000000000000000\r\n", kAny, 16, End::broken},
      {"no size", "\r\n", kAny, 0, End::broken},
      {"a size with a sign", "+4\r\n", kAny, 0, End::broken},
      {"a size in another notation", "0x4\r\n", kAny, 1, End::broken},
      {"a LF alone after the size", "4\nnull", kAny, 1, End::broken},
      {"data longer than its size", "4\r\nnulls\r\n", kAny, 7, End::broken},
      {"a trailer field", "0\r\nX: y\r\n\r\n", kAny, 3, End::broken},
      {"a control byte in an extension", "4;\x01\r\n", kAny, 2, End::broken},
      {"cut short", "4\r\nnu", kAny, 5, End::open},
      {"a size line at its longest", sizeLine(ChunkedBody::kLongestSizeLine), kAny,
       ChunkedBody::kLongestSizeLine + 2, End::open},
      {"a size line too long", sizeLine(ChunkedBody::kLongestSizeLine + 1), kAny,
       ChunkedBody::kLongestSizeLine, End::broken},
      {"a chunk within the room", "4\r\nnull\r\n0\r\n\r\n", 14, 14, End::ended},
      {"a chunk larger than the room left after its size", "A\r\n0123456789\r\n", 10, 1,
       End::tooLarge},
      {"a second chunk larger than the room", "4\r\nnull\r\n7F\r\n", 100, 11, End::tooLarge},
      {"a size far past any room", "FFFFFFFFFFFFFF\r\n", 104857600, 7, End::tooLarge},
  };
  const auto endOf = [](const ChunkedBody& body) {
    if (body.ended()) return End::ended;
    if (body.broken()) return End::broken;
    return body.tooLarge() ? End::tooLarge : End::open;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ChunkedBody whole;
    EXPECT_EQ(whole.take(c.bytes, c.room), c.taken);
    EXPECT_EQ(endOf(whole), c.end);
    ChunkedBody byByte;
    std::size_t taken = 0;
    for (const char byte : c.bytes) {
      const std::size_t n = byByte.take(std::string_view(&byte, 1), c.room - taken);
      taken += n;
      if (n == 0 || byByte.tooLarge()) break;
    }
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(endOf(byByte), c.end);
  }
}

}  // namespace
}  // namespace helper::testing
