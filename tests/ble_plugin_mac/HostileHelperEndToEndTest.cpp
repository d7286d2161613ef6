// HalyonBLE.fmx in the fmhost command against a broken or hostile program on the helper's
// port: every call ends within its wait, the host's memory stays small whatever the answer,
// and idle calls neither freeze the host nor lose a script handed out late.
#include <zlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <utility>
#include <string>
#include <vector>

#include "HelperProcess.h"
#include "HostCommand.h"
#include "RawHelper.h"

namespace hble::mac {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::HostRun;
using testing::RawHelper;

const std::string kEnvelope = R"({"lastError":0,"lastErrorMessage":"No error","result":"0"})";
constexpr long kSmallPeakKiB = 300L * 1024;

std::string answer(const std::string& body, const std::string& extraHeaders = "") {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + extraHeaders +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// An envelope whose result is `size` letters, gzip-compressed: a few hundred KiB that would
// inflate to `size` bytes.
std::string compressedEnvelope(std::size_t size) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY),
            Z_OK);
  std::string out;
  char buffer[65536];
  const auto feed = [&](const std::string& text, int flush) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = sizeof buffer;
      deflate(&stream, flush);
      out.append(buffer, sizeof buffer - stream.avail_out);
    } while (stream.avail_out == 0);
  };
  feed(R"({"lastError":0,"lastErrorMessage":"No error","result":")", Z_NO_FLUSH);
  const std::string letters(1 << 20, 'a');
  for (std::size_t sent = 0; sent < size; sent += letters.size()) feed(letters, Z_NO_FLUSH);
  feed("\"}", Z_FINISH);
  deflateEnd(&stream);
  return out;
}

HostRun runPlugin(int port, const std::vector<std::string>& more, milliseconds limit) {
  std::vector<std::string> arguments = {"--plugin", HALYON_BLE_PLUGIN, "--file",
                                        "file:/Users/demo/Sol.fmp12=Found", "-e",
                                        "HBLE_Set ( \"helperPort\" ; " + std::to_string(port) + " )"};
  arguments.insert(arguments.end(), more.begin(), more.end());
  return testing::runHost(FMHOST_COMMAND, arguments, limit);
}

// Sends `piece` again and again until the plug-in gives up on it.
bool sendForEver(RawHelper::Peer& peer, const std::string& piece) {
  while (peer.send(piece)) {
  }
  return false;
}

// Sends `bytes` one a second.
bool trickle(RawHelper::Peer& peer, const std::string& bytes) {
  for (char byte : bytes) {
    if (!peer.send(std::string(1, byte)) || !peer.pause(milliseconds(1000))) return false;
  }
  return false;
}

struct HostileAnswer {
  const char* name;
  RawHelper::Script script;
  const char* message;  // the last error's message; "" for the port's not responding
};

TEST(HostileHelperEndToEnd, EveryCallEndsWithinItsWaitAndTheHostsMemoryStaysSmall) {
  const std::string whole = answer(kEnvelope);
  const std::string gzipped = compressedEnvelope(200u << 20);
  const HostileAnswer cases[] = {
      {"an answer trickled one byte a second after its first 40",
       [&](RawHelper::Peer& peer, const std::string&, int) {
         return peer.send(whole.substr(0, 40)) && trickle(peer, whole.substr(40));
       },
       ""},
      {"a head that never ends",
       [](RawHelper::Peer& peer, const std::string&, int) {
         return peer.send("HTTP/1.1 200 OK\r\n") && trickle(peer, std::string(1000, 'X'));
       },
       ""},
      {"endless header lines",
       [](RawHelper::Peer& peer, const std::string&, int) {
         return peer.send("HTTP/1.1 200 OK\r\n") &&
                sendForEver(peer, "X-Filler: " + std::string(1000, 'a') + "\r\n");
       },
       ""},
      {"one endless header line",
       [](RawHelper::Peer& peer, const std::string&, int) {
         return peer.send("HTTP/1.1 200 OK\r\nX-Filler: ") &&
                sendForEver(peer, std::string(65536, 'a'));
       },
       ""},
      {"a length of 4 GB, streamed",
       [](RawHelper::Peer& peer, const std::string&, int) {
         return peer.send("HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\n\r\n") &&
                sendForEver(peer, std::string(65536, 'a'));
       },
       ""},
      {"endless one-byte chunks",
       [](RawHelper::Peer& peer, const std::string&, int) {
         std::string chunks;
         for (int i = 0; i < 10000; ++i) chunks += "1\r\na\r\n";
         return peer.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n") &&
                sendForEver(peer, chunks);
       },
       ""},
      {"a gzip answer of 200 MB inflated",
       [&](RawHelper::Peer& peer, const std::string&, int) {
         return peer.send(answer(gzipped, "Content-Encoding: gzip\r\n"));
       },
       "Helper App returned invalid JSON"},
  };
  for (const HostileAnswer& c : cases) {
    SCOPED_TRACE(c.name);
    RawHelper helper(c.script);
    const std::string notResponding =
        "Helper App is not responding on port " + std::to_string(helper.port());
    const HostRun run = runPlugin(helper.port(),
                                  {"-e", "HBLE_StopScan ( )", "-e", "HBLE_Get ( \"lastError\" )",
                                   "-e", "HBLE_Get ( \"lastErrorMessage\" )"},
                                  seconds(30));
    RecordProperty(c.name, std::to_string(run.peakKiB) + " KiB at most, " +
                               std::to_string(run.took.count()) + " ms");
    EXPECT_LT(run.peakKiB, kSmallPeakKiB);
    EXPECT_TRUE(run.ended) << "the host did not end within 30 s";
    if (run.lines.size() != 4u) {
      ADD_FAILURE() << "the host printed " << run.lines.size() << " lines";
      continue;
    }
    EXPECT_EQ(run.lines[0].text, "0");
    EXPECT_EQ(run.lines[1].text, "?");
    EXPECT_EQ(run.lines[2].text, "-300");
    EXPECT_EQ(run.lines[3].text, *c.message ? std::string(c.message) : notResponding);
    // HBLE_StopScan waits 5 s for its answer.
    EXPECT_LT(run.lines[1].at - run.lines[0].at, milliseconds(6000));
  }
}

// An interim answer with more than its blank line after its status line, then a final answer
// of 200 MiB whose body lines end in LF CR LF: read as the HTTP library reads it, a line of it
// ends the interim answer's head and the body follows the final head; read up to its next blank
// line, the body would pass for more heads. The call fails at once, as an answer past its limits
// does, and the host never holds the body.
TEST(HostileHelperEndToEnd, AnInterimAnswerWithMoreThanItsBlankLineFailsWithinTheLimits) {
  constexpr std::size_t kBodySize = 200u << 20;
  std::string lines;
  while (lines.size() < 65536) lines += "a 100\n\r\n";
  const std::pair<const char*, std::string> cases[] = {
      {"a header line", "HTTP/1.1 100 Continue\r\nX-A: b\r\n"},
      {"a bare line feed", "HTTP/1.1 100 Continue\r\n\n"},
  };
  for (const auto& [name, interim] : cases) {
    SCOPED_TRACE(name);
    // Taken by name: clang's front end, which clang-tidy uses, cannot capture a binding yet.
    RawHelper helper([&, &head = interim](RawHelper::Peer& peer, const std::string&, int) {
      if (!peer.send(head + "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBodySize) +
                     "\r\n\r\n")) {
        return false;
      }
      for (std::size_t sent = 0; sent < kBodySize && peer.send(lines); sent += lines.size()) {
      }
      return false;
    });
    // The read's own 30 s leave the answer time enough to come whole.
    const HostRun run = runPlugin(
        helper.port(),
        {"-e", "HBLE_Read ( \"D\" ; \"S\" ; \"C\" ; \"UTF-8\" ; 30 )", "-e",
         "HBLE_Get ( \"lastError\" )", "-e", "HBLE_Get ( \"lastErrorMessage\" )"},
        seconds(60));
    RecordProperty(name, std::to_string(run.peakKiB) + " KiB at most");
    EXPECT_LT(run.peakKiB, 150 * 1024);
    EXPECT_TRUE(run.ended);
    ASSERT_EQ(run.lines.size(), 4u);
    EXPECT_EQ(run.lines[1].text, "");
    EXPECT_EQ(run.lines[2].text, "-300");
    EXPECT_EQ(run.lines[3].text,
              "Helper App is not responding on port " + std::to_string(helper.port()));
  }
}

// A program that accepts the script requests and never answers, or answers one byte a second:
// the first idle call gives up after about a second, the request stays in flight and no other
// is sent while it is; an answer that trickles is given up 5 s after its first byte.
TEST(HostileHelperEndToEnd, IdleCallsAgainstASilentOrTricklingPortDoNotFreezeTheHost) {
  const std::string whole = answer(R"({"fileName":"Sol.fmp12","parameters":"p","scriptName":"Found"})");
  const std::pair<const char*, RawHelper::Script> cases[] = {
      {"silent",
       [](RawHelper::Peer& peer, const std::string&, int) {
         peer.pause(std::chrono::hours(1));
         return false;
       }},
      {"an answer trickled one byte a second",
       [&](RawHelper::Peer& peer, const std::string&, int) { return trickle(peer, whole); }},
      {"a head that never ends",
       [](RawHelper::Peer& peer, const std::string&, int) {
         return peer.send("HTTP/1.1 200 OK\r\n") && trickle(peer, std::string(1000, 'X'));
       }},
  };
  for (const auto& [name, script] : cases) {
    SCOPED_TRACE(name);
    RawHelper helper(script);
    const HostRun run = runPlugin(helper.port(), {"--idle", "5:1", "-e", "1"}, seconds(60));
    EXPECT_TRUE(run.ended);
    ASSERT_EQ(run.lines.size(), 2u);
    EXPECT_EQ(run.lines[1].text, "1");
    EXPECT_LT(run.lines[1].at - run.lines[0].at, milliseconds(9000));
    EXPECT_GE(helper.requests("/dequeueScriptIfTime"), 1);
    EXPECT_LE(helper.requests("/dequeueScriptIfTime"), 4);
  }
}

// The helper hands out a script 2.5 s after it was asked: a later idle call takes the answer
// and starts the script, once; meanwhile the idle calls hold the host no longer than a second.
TEST(HostileHelperEndToEnd, AScriptHandedOutLateIsStartedOnce) {
  RawHelper helper([](RawHelper::Peer& peer, const std::string&, int number) {
    if (number == 1 && !peer.pause(milliseconds(2500))) return false;
    const std::string body =
        number == 1 ? R"({"fileName":"Sol.fmp12","parameters":"late","scriptName":"Found"})"
                    : "null";
    return peer.send(answer(body));
  });
  const HostRun run =
      runPlugin(helper.port(), {"--idle", "1:1", "-e", "1", "--idle", "4:1", "-e", "2"},
                seconds(60));
  ASSERT_TRUE(run.ended);
  ASSERT_GE(run.lines.size(), 3u);
  EXPECT_EQ(run.lines[1].text, "1");
  // The first second of idle calls is not held up by the late answer.
  EXPECT_LT(run.lines[1].at - run.lines[0].at, milliseconds(2000));
  EXPECT_EQ(run.linesStartingWith("script\t"),
            std::vector<std::string>{"script\tSol.fmp12\tFound\tlate"});
  EXPECT_EQ(run.lines.back().text, "2");
  EXPECT_GE(helper.requests("/dequeueScriptIfTime"), 2) << "idle goes on asking after the answer";
}

// The script's answer has a head of nearly 64 KiB whose last 16 KiB, and the body, come just
// before the first idle call's second ends, so that reading them runs past it. Every byte of the
// answer is then read and nothing more will come: the script is started all the same, once.
TEST(HostileHelperEndToEnd, AScriptAnswerEndingJustBeforeTheIdleWaitEndsIsStartedOnce) {
  const std::string body = R"({"fileName":"Sol.fmp12","parameters":"edge","scriptName":"Found"})";
  std::string fillers;
  while (fillers.size() < std::size_t{63} * 1024) {
    fillers += "X-Filler: " + std::string(40, 'a') + "\r\n";
  }
  const std::string whole = answer(body, fillers);
  constexpr std::size_t kLast = 16384;
  for (const auto margin : {microseconds(300), microseconds(1000), microseconds(2000),
                            microseconds(5000)}) {
    SCOPED_TRACE(margin.count());
    RawHelper helper([&](RawHelper::Peer& peer, const std::string&, int number) {
      if (number > 1) return peer.send(answer("null"));
      // The idle call's second counts from about now: the request has just come.
      const auto asked = std::chrono::steady_clock::now();
      if (!peer.send(whole.substr(0, whole.size() - kLast))) return false;
      const auto sent = std::chrono::steady_clock::now() - asked;
      return peer.pause(seconds(1) - margin -
                        std::chrono::duration_cast<microseconds>(sent)) &&
             peer.send(whole.substr(whole.size() - kLast));
    });
    const HostRun run = runPlugin(helper.port(), {"--idle", "3:1", "-e", "1"}, seconds(60));
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.linesStartingWith("script\t"),
              std::vector<std::string>{"script\tSol.fmp12\tFound\tedge"});
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back().text, "1");
  }
}

// The real helper: the scripts its radio's events queue start at idle as before.
TEST(HostileHelperEndToEnd, TheRealHelpersScriptsStillStartAtIdle) {
  testing::HelperProcess helper(HALYON_SAMPLE_WORLD);
  ASSERT_TRUE(helper.serving());
  const HostRun run = runPlugin(
      helper.port(), {"-e", "HBLE_StartScan ( \"onDiscovery=Found\" )", "--idle", "1", "-e",
                      "HBLE_StopScan ( )"},
      seconds(60));
  ASSERT_TRUE(run.ended);
  const auto scripts = run.linesStartingWith("script\tSol.fmp12\tFound\t");
  EXPECT_EQ(scripts.size(), 4u);
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines.back().text, "0");
}

}  // namespace
}  // namespace hble::mac
