// The limits an answer of the helper is held to as its bytes are handed on: the head, an
// announced length and the bytes after the head.

#include <gtest/gtest.h>

#include <string>

#include "ble_api/LinkSocket.h"
#include "ble_plugin_mac/client/AnswerBounds.h"

namespace hble::mac {
namespace {

constexpr std::size_t kHead = ble::link::kLargestHead;
constexpr std::size_t kBody = ble::link::kLargestBody;

// Hands `bytes` on in pieces of at most `piece` as a reader asks for them; how many were handed
// on before the bounds stopped them.
std::size_t handOn(AnswerBounds& bounds, const std::string& bytes, std::size_t piece = 4096) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t n = bounds.admit(std::string_view(bytes).substr(done, piece));
    if (n == 0) break;
    done += n;
  }
  return done;
}

TEST(AnswerBoundsTest, TheHeadIsJudgedAtItsBlankLineAndHeldToItsLimit) {
  struct Case {
    const char* name;
    std::string bytes;
    bool exceeded;
  };
  const std::string filler = "X: " + std::string(1000, 'a') + "\r\n";
  std::string longHead = "HTTP/1.1 200 OK\r\n";
  while (longHead.size() + filler.size() < kHead) longHead += filler;
  std::string tooLongHead = longHead + filler;
  // Heads of exactly the limit and one byte more, blank line included.
  const std::string status = "HTTP/1.1 200 OK\r\nX: ";
  const std::string headAtLimit = status + std::string(kHead - status.size() - 4, 'a') + "\r\n\r\n";
  const std::string headOverLimit =
      status + std::string(kHead - status.size() - 3, 'a') + "\r\n\r\n";
  const Case cases[] = {
      {"a head and its body", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", false},
      {"a head just within the limit", longHead + "\r\n", false},
      {"a head past the limit", tooLongHead + filler, true},
      {"a head of exactly the limit", headAtLimit, false},
      {"a head one byte past the limit", headOverLimit, true},
      {"one endless line", "HTTP/1.1 200 OK\r\nX: " + std::string(kHead, 'a'), true},
      {"interim answers, each a head of its own",
       "HTTP/1.1 100 Continue\r\n\r\n" + longHead + "\r\n", false},
      {"the largest length announced",
       "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n", false},
      {"a length past the limit",
       "HTTP/1.1 200 OK\r\ncontent-length:  " + std::to_string(kBody + 1) + "\r\n\r\n", true},
      {"a length of more digits than any number",
       "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n", true},
      {"the larger of two lengths",
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 4294967296\r\n\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerBounds bounds;
    const std::size_t handed = handOn(bounds, c.bytes);
    if (c.exceeded) {
      // What comes next is refused at once.
      EXPECT_EQ(bounds.admit("x"), 0u);
      EXPECT_TRUE(bounds.exceeded());
    } else {
      EXPECT_EQ(handed, c.bytes.size());
      EXPECT_FALSE(bounds.exceeded());
    }
  }
}

// The HTTP library takes the line after an interim status line for the interim answer's blank
// line, whatever it holds: an interim answer is its status line and a blank line, or refused.
TEST(AnswerBoundsTest, AnInterimAnswerIsItsStatusLineAndABlankLine) {
  struct Case {
    const char* name;
    std::string interim;
    bool refused;
  };
  const Case cases[] = {
      {"a blank line", "HTTP/1.1 100 Continue\r\n\r\n", false},
      {"a status line ended by a bare line feed", "HTTP/1.1 100 Continue\n\r\n", false},
      {"a status line without a reason", "HTTP/1.1 100\r\n\r\n", false},
      {"a header line", "HTTP/1.1 100 Continue\r\nX-A: b\r\n\r\n", true},
      {"a bare line feed", "HTTP/1.1 100 Continue\r\n\n", true},
      {"a bare carriage return", "HTTP/1.1 100 Continue\r\n\r\r\n", true},
  };
  const std::string final = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{4096}}) {
      AnswerBounds bounds;
      const std::string bytes = c.interim + c.interim + final;
      const std::size_t handed = handOn(bounds, bytes, piece);
      EXPECT_EQ(bounds.exceeded(), c.refused);
      if (c.refused) {
        EXPECT_LT(handed, c.interim.size());
      } else {
        EXPECT_EQ(handed, bytes.size());
        EXPECT_EQ(bounds.interimBytes(), 2 * c.interim.size());
      }
    }
  }
}

TEST(AnswerBoundsTest, TheHeadIsHandedOnNoFurtherThanItsEnd) {
  AnswerBounds bounds;
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n";
  EXPECT_EQ(bounds.admit(head + "{}"), head.size());
  EXPECT_EQ(bounds.admit("{}"), 2u);
}

TEST(AnswerBoundsTest, TheBytesAfterTheHeadEndAtTheBodyLimit) {
  AnswerBounds bounds;
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  ASSERT_EQ(handOn(bounds, head), head.size());
  const std::string piece(1 << 20, 'a');
  std::size_t body = 0;
  for (std::size_t n; (n = bounds.admit(piece)) > 0;) body += n;
  EXPECT_EQ(body, kBody);
  EXPECT_TRUE(bounds.exceeded());
}

}  // namespace
}  // namespace hble::mac
