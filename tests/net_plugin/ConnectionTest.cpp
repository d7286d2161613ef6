/*
 * Drives client connections against a loopback peer through the NetHost fixture, checking how
 * received bytes are split by terminators and decoded, how sends are encoded and terminated, and
 * how connections end. Each test opens a connection with openToPeer, which also accepts the far
 * side into the fixture's peer socket, then writes raw bytes from the peer and compares
 * receiveData or sendData results with expected counts, texts or error codes. Several tests run a
 * receive on a std::async thread to show that a waiting receive wakes on later arrivals or on
 * close. Later tests cover the queue's capacity, data and close handlers started through the
 * host's script runner, the reaper, and plugin shutdown.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "net_plugin/encoding/DataEncoding.h"
#include "net_plugin/errors/ErrorCodes.h"
#include "support/Loopback.h"
#include "support/NetHost.h"

namespace halyon {
namespace {

using namespace std::chrono_literals;
using halyon_testing::ClientSettings;
using halyon_testing::eventually;
using halyon_testing::LoopbackListener;
using halyon_testing::PeerSocket;
using halyon_testing::text;
using halyon_testing::utf8;

// Builds wire data from integers so that zero bytes and bytes above 127 can be written inline;
// each value is truncated to char.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// Adds a loopback listener and the accepted peer socket to the NetHost base; open,
// closeConnection, findConnection, idle and host are not declared here and come from that base.
class Connections : public halyon_testing::NetHost {
 protected:
  // A client connection to a fresh peer.
  std::shared_ptr<Connection> openToPeer(const ClientSettings& settings = {}) {
    // A null connection means open failed, and then no accept is tried, so peer stays as it was;
    // each successful call replaces peer, dropping the previous case's peer socket.
    auto connection = open(listener.port(), settings);
    if (connection) peer = listener.accept();
    return connection;
  }

  // Pairs receiveData's return value, a byte count or a negative error code, with what was
  // received, converted to UTF-8 for comparison.
  struct Received {
    long result;
    std::string text;
  };
  // A null terminator passes an empty one with the flag false, so the connection's own or its
  // encoding's default terminator applies; an empty string passed here is a given terminator. An
  // encoding of -1 keeps the connection's encoding.
  static Received receive(Connection& connection, int timeout, const char* terminator = nullptr,
                          int encoding = -1) {
    fmx::Text out;
    const long result = connection.receiveData(out, text(terminator ? terminator : ""),
                                               terminator != nullptr, encoding, timeout);
    return {result, utf8(out)};
  }

  LoopbackListener listener;
  PeerSocket peer;
};

// Bytes after the last terminator stay queued while the peer is open; once it closes they come out
// as the rest, and a further receive reports kErrFinished.
TEST_F(Connections, LinesThenTheRestAfterThePeerCloses) {
  auto connection = openToPeer();
  ASSERT_TRUE(connection);
  ASSERT_TRUE(peer.valid());
  EXPECT_GT(connection->id, 0);
  ASSERT_TRUE(peer.sendAll("ab\r\ncd"));

  const Received line = receive(*connection, 5);
  // The count of 2 covers "ab" only; the CR LF is taken from the queue but not counted or
  // returned.
  EXPECT_EQ(line.result, 2);
  EXPECT_EQ(line.text, "ab");
  // The rest has no terminator: an immediate receive times out while the peer is open.
  EXPECT_EQ(receive(*connection, 0).result, kErrTimedOut);

  peer.close();
  // The rest is only handed over once the connection has seen the close, so the test waits for it
  // before receiving.
  ASSERT_TRUE(eventually([&] { return !connection->isReady(); }));
  const Received rest = receive(*connection, 5);
  EXPECT_EQ(rest.result, 2);
  EXPECT_EQ(rest.text, "cd");
  EXPECT_EQ(receive(*connection, 5).result, kErrFinished);
}

TEST_F(Connections, EncodingsAndTerminatorsOnReceive) {
  // The result is the number of wire bytes before the terminator, not of characters:
  // "h\xc3\xa9llo" gives 6 for five characters, UTF-16 "AZ" gives 4, and the repaired "a\xff"
  // gives 2. A receive terminator replaces the connection's, so END stays in the text of the third
  // case.
  const struct {
    const char* what;
    int encoding;
    const char* connectionTerminator;  // given at connect when not empty
    const char* receiveTerminator;     // given to the receive when set
    std::string wire;
    long result;
    std::string text;
  } cases[] = {
      {"UTF-8, default CR LF", kEncodingUtf8, "", nullptr, "h\xc3\xa9llo\r\nX", 6, "h\xc3\xa9llo"},
      {"UTF-8, connection's END", kEncodingUtf8, "END", nullptr, "abcENDx", 3, "abc"},
      {"UTF-8, receive's |", kEncodingUtf8, "END", "|", "aEND|b", 4, "aEND"},
      {"invalid UTF-8 repaired", kEncodingUtf8, "", nullptr, "a\xff\r\n", 2, "a\xef\xbf\xbd"},
      {"ASCII, |", kEncodingAscii, "|", nullptr, "ab|", 2, "ab"},
      {"UTF-16, default", kEncodingUtf16, "", nullptr, bytes({0, 65, 0, 90, 0, 13, 0, 10}), 4,
       "AZ"},
      {"UTF-16BE, |", kEncodingUtf16BE, "|", nullptr, bytes({0, 65, 0, 124}), 2, "A"},
      {"UTF-16LE, default", kEncodingUtf16LE, "", nullptr, bytes({65, 0, 90, 0, 13, 0, 10, 0}), 4,
       "AZ"},
      {"Hex, default 0D0A", kEncodingHex, "", nullptr, bytes({1, 0xAB, 13, 10}), 2, "01ab"},
      {"Hex, receive's ff", kEncodingHex, "", "ff", bytes({1, 255, 2}), 1, "01"},
      {"Hex, non-hex connection terminator acts as 0D0A", kEncodingHex, "zz", nullptr,
       bytes({0xAB, 13, 10}), 1, "ab"},
      {"ASCII, a connection terminator outside ASCII acts as CR LF, not as ?", kEncodingAscii,
       "\xe2\x82\xac", nullptr, "a?b\r\n", 3, "a?b"},
      {"UTF-8 connection, receive as Hex", kEncodingUtf8, "", nullptr, bytes({0xDE, 0xAD, 13, 10}),
       2, "dead"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClientSettings settings;
    settings.encoding = c.encoding;
    settings.terminator = c.connectionTerminator;
    auto connection = openToPeer(settings);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(peer.sendAll(c.wire));
    // Only the case whose name says "receive as Hex" passes an encoding to the receive; there the
    // UTF-8 connection's bytes before CR LF come out as lower-case hex digits. Every other case
    // passes -1.
    const int encoding =
        std::string(c.what).find("receive as Hex") != std::string::npos ? kEncodingHex : -1;
    const Received received = receive(*connection, 5, c.receiveTerminator, encoding);
    EXPECT_EQ(received.result, c.result);
    EXPECT_EQ(received.text, c.text);
    // Closing each case's connection keeps unread bytes from one case out of the next, which opens
    // and accepts a fresh pair.
    EXPECT_EQ(closeConnection(connection), 0);
  }
}

TEST_F(Connections, ReceiveFailures) {
  ClientSettings settings;
  settings.encoding = kEncodingHex;
  auto connection = openToPeer(settings);
  ASSERT_TRUE(connection);
  // A terminator the encoding cannot carry is refused before anything is taken: one that is
  // not hex, one outside ASCII (which would be looked for as "?").
  EXPECT_EQ(receive(*connection, 0, "0x").result, kErrBadHex);
  EXPECT_EQ(receive(*connection, 0, "\xe2\x82\xac", kEncodingAscii).result, kErrBadHex);
  // All that a finished connection left, as the terminator's bytes at an odd offset are no
  // terminator: the UTF-16 character and the odd byte after it, which becomes U+FFFD.
  ASSERT_TRUE(peer.sendAll(bytes({65, 0, 124})));
  ::shutdown(peer.fd(), SHUT_WR);
  ASSERT_TRUE(eventually([&] { return !connection->isReady(); }));
  // UTF-16 given on the receive overrides the connection's Hex encoding, so "|" is looked for as a
  // two-byte character.
  const Received rest = receive(*connection, 5, "|", kEncodingUtf16);
  // No terminator matched, so all 3 remaining bytes are taken as the finished connection's rest.
  EXPECT_EQ(rest.result, 3);
  EXPECT_EQ(rest.text, "\xe4\x84\x80\xef\xbf\xbd");
}

// An empty terminator given to the receive means no line splitting: the call waits out the whole
// timeout and then returns everything queued, CR LF included.
TEST_F(Connections, WithoutATerminatorEverythingComesAtTheTimeout) {
  auto connection = openToPeer();
  ASSERT_TRUE(connection);
  ASSERT_TRUE(peer.sendAll("one\r\ntwo"));
  const auto start = std::chrono::steady_clock::now();
  const Received all = receive(*connection, 1, "");
  // Taking at least 900 ms shows the receive waited for its one-second timeout rather than
  // returning on the first arrival.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
  EXPECT_EQ(all.result, 8);
  EXPECT_EQ(all.text, "one\r\ntwo");
  // Everything was taken and the peer is still open, so a zero-timeout receive times out instead
  // of reporting kErrFinished.
  EXPECT_EQ(receive(*connection, 0, "").result, kErrTimedOut);
}

TEST_F(Connections, AWaitingReceiveSeesALineThatArrivesLater) {
  auto connection = openToPeer();
  ASSERT_TRUE(connection);
  // The receive waits up to 10 s on another thread; still pending after 100 ms shows it blocks
  // instead of returning early with nothing.
  auto waiting = std::async(std::launch::async, [&] { return receive(*connection, 10); });
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  ASSERT_TRUE(peer.sendAll("late\r\n"));
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get().text, "late");
}

TEST_F(Connections, AWaitingReceiveFindsATerminatorSplitAcrossArrivals) {
  auto connection = openToPeer();
  ASSERT_TRUE(connection);
  // END arrives as "abcE", "N" and then "D" across three sends; the receive must not finish on a
  // partial match and must end once D lands, leaving "xyz" queued.
  auto waiting = std::async(std::launch::async, [&] { return receive(*connection, 10, "END"); });
  for (const char* part : {"abcE", "N"}) {
    ASSERT_TRUE(peer.sendAll(part));
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout) << part;
  }
  ASSERT_TRUE(peer.sendAll("Dxyz"));
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  const Received line = waiting.get();
  EXPECT_EQ(line.result, 3);
  EXPECT_EQ(line.text, "abc");
}

TEST_F(Connections, AWaitingReceiveSearchesAgainAfterAnotherReceiveTookTheFront) {
  auto connection = openToPeer();
  ASSERT_TRUE(connection);
  // The waiting receive looks for END while the queue first holds "ab|cdE", which has only its
  // first letter.
  auto waiting = std::async(std::launch::async, [&] { return receive(*connection, 10, "END"); });
  ASSERT_TRUE(peer.sendAll("ab|cdE"));
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  // Taking "ab|" moves the front; the waiting search must not go on from its old offset.
  const Received first = receive(*connection, 5, "|");
  EXPECT_EQ(first.text, "ab");
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  ASSERT_TRUE(peer.sendAll("ND"));
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  const Received line = waiting.get();
  // The count of 2 covers "cd" alone, because the other receive took "ab|" and the match is
  // measured from the new front.
  EXPECT_EQ(line.result, 2);
  EXPECT_EQ(line.text, "cd");
}

// A receive that runs out of bytes reads the next ones itself; while nobody receives, the
// receive thread reads them. Lines of many lengths in pieces of many sizes, with pauses on both
// sides so that both readers take turns, all come out whole and in order.
TEST_F(Connections, ReceivesAndTheReceiveThreadTakeTurnsReadingWithoutLoss) {
  auto connection = openToPeer();
  ASSERT_TRUE(connection);
  constexpr int kLines = 3000;
  std::vector<std::string> lines;
  std::string stream;
  for (int i = 0; i < kLines; ++i) {
    lines.push_back(std::to_string(i) +
                    std::string(static_cast<std::size_t>(i * 7919 % 3001), 'x'));
    stream += lines.back() + "\r\n";
  }
  auto sender = std::async(std::launch::async, [&] {
    std::size_t sent = 0;
    for (int piece = 1; sent < stream.size(); ++piece) {
      // Piece sizes run from 1 to 70001 bytes and cut lines at varying points: piece 1 is 4099 %
      // 70001 + 1 = 4100 bytes, piece 20 is 81980 % 70001 + 1 = 11980.
      const std::size_t size =
          std::min<std::size_t>(stream.size() - sent, piece * 4099 % 70001 + 1);
      if (!peer.sendAll(stream.substr(sent, size))) return false;
      sent += size;
      // Every 40th piece the sender pauses, so a receive can run out of queued bytes and read from
      // the socket itself.
      if (piece % 40 == 0) std::this_thread::sleep_for(3ms);
    }
    return true;
  });
  for (int i = 0; i < kLines; ++i) {
    if (i % 250 == 0) std::this_thread::sleep_for(5ms);  // nobody receives for a while
    const Received line = receive(*connection, 10);
    ASSERT_EQ(line.text, lines[static_cast<std::size_t>(i)]) << "line " << i;
  }
  ASSERT_EQ(sender.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(sender.get());
  peer.close();
  // With every line taken and the peer closed, nothing remains, so the receive reports
  // kErrFinished instead of timing out.
  EXPECT_EQ(receive(*connection, 10).result, kErrFinished);
}

// Once a receive has ended, what arrives is still read into the queue by the receive thread
// (where the data handler finds it), also after a receive that waited in vain.
TEST_F(Connections, BytesArrivingAfterAReceiveEndedAreStillQueued) {
  auto connection = openToPeer();
  ASSERT_TRUE(connection);
  // This receive waits its full second with nothing arriving; reading must carry on after it.
  EXPECT_EQ(receive(*connection, 1).result, kErrTimedOut);
  ASSERT_TRUE(peer.sendAll("a\r\nb\r\n"));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(connection->queue.mutex);
    // 6 is the length of "a\r\nb\r\n", so all of it reached the queue with no receive running; the
    // size is read under the queue's own mutex.
    return connection->queue.size() == 6;
  }));
  EXPECT_EQ(receive(*connection, 5).text, "a");
  ASSERT_TRUE(peer.sendAll("c\r\n"));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(connection->queue.mutex);
    // After "a\r\n" was taken 3 bytes remained, and "c\r\n" brings the count back to 6.
    return connection->queue.size() == 6;
  }));
  EXPECT_EQ(receive(*connection, 5).text, "b");
  EXPECT_EQ(receive(*connection, 5).text, "c");
}

TEST_F(Connections, EncodingsAndTerminatorsOnSend) {
  // The result is the number of bytes written, terminator included: UTF-16 "AZ" with CR LF is 8,
  // Hex "0d0A" with the default 0D0A is 4, and 3000 x's plus a three-byte character plus CR LF is
  // 3005. An empty given terminator sends none.
  const struct {
    const char* what;
    int encoding;
    const char* connectionTerminator;
    const char* sendTerminator;  // given when set
    int sendEncoding;
    std::string data;
    long result;
    std::string wire;
  } cases[] = {
      {"UTF-8, default", kEncodingUtf8, "", nullptr, -1, "AZ", 4, "AZ\r\n"},
      {"connection's END", kEncodingUtf8, "END", nullptr, -1, "AZ", 5, "AZEND"},
      {"given |", kEncodingUtf8, "END", "|", -1, "AZ", 3, "AZ|"},
      {"given empty", kEncodingUtf8, "", "", -1, "AZ", 2, "AZ"},
      {"UTF-16", kEncodingUtf16, "", nullptr, -1, "AZ", 8, bytes({0, 65, 0, 90, 0, 13, 0, 10})},
      {"UTF-16 asked on a UTF-8 connection", kEncodingUtf8, "", nullptr, kEncodingUtf16, "A", 6,
       bytes({0, 65, 0, 13, 0, 10})},
      {"UTF-16LE, |", kEncodingUtf16LE, "", "|", -1, "AZ", 6, bytes({65, 0, 90, 0, 124, 0})},
      {"Hex, default 0D0A", kEncodingHex, "", nullptr, -1, "0d0A", 4, bytes({13, 10, 13, 10})},
      {"ASCII", kEncodingAscii, "", nullptr, -1, "\xc3\xa9!", 4, "?!\r\n"},
      {"long non-ASCII text", kEncodingUtf8, "", nullptr, -1,
       std::string(3000, 'x') + "\xe2\x82\xac", 3005, std::string(3000, 'x') + "\xe2\x82\xac\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClientSettings settings;
    settings.encoding = c.encoding;
    settings.terminator = c.connectionTerminator;
    auto connection = openToPeer(settings);
    ASSERT_TRUE(connection);
    // A null send terminator passes an empty one with the flag false, so the connection's
    // terminator applies; a sendEncoding of -1 keeps the connection's encoding.
    EXPECT_EQ(connection->sendData(text(c.data), text(c.sendTerminator ? c.sendTerminator : ""),
                                   c.sendTerminator != nullptr, c.sendEncoding),
              c.result);
    EXPECT_EQ(peer.readExactly(c.wire.size()), c.wire);
    // readExactly takes just the expected bytes, and staysQuiet then shows nothing more followed,
    // such as a second terminator.
    EXPECT_TRUE(peer.staysQuiet(20ms));
    closeConnection(connection);
  }
}

TEST_F(Connections, HexThatIsNotHexIsNotSent) {
  ClientSettings settings;
  settings.encoding = kEncodingHex;
  auto connection = openToPeer(settings);
  ASSERT_TRUE(connection);
  // Non-hex "zz" and odd-length "0d0" are both refused, the first with the connection's terminator
  // and the second with an empty given one, and staysQuiet shows neither wrote anything.
  EXPECT_EQ(connection->sendData(text("zz"), text(""), false, -1), kErrBadHex);
  EXPECT_EQ(connection->sendData(text("0d0"), text(""), true, -1), kErrBadHex);
  EXPECT_TRUE(peer.staysQuiet(50ms));
}

TEST_F(Connections, AFullQueueStopsReadingAndLosesNothing) {
  auto connection = openToPeer();
  ASSERT_TRUE(connection);
  constexpr int kLines = 7000;  // 1 KiB lines, about 7 MiB: more than the queue's 5 MiB
  // Each line is an 8-digit number, 1014 dots and CR LF, 1024 bytes in all, so its content can be
  // rebuilt on the receiving side.
  const std::string filler(1014, '.');
  auto sender = std::async(std::launch::async, [&] {
    std::string chunk;
    for (int i = 0; i < kLines; ++i) {
      char number[16];
      std::snprintf(number, sizeof number, "%08d", i);
      chunk += number + filler + "\r\n";
      // Lines go out in chunks of just over 60000 bytes, and the last chunk is flushed when the
      // final line is added.
      if (chunk.size() > 60000 || i + 1 == kLines) {
        if (!peer.sendAll(chunk)) return false;
        chunk.clear();
      }
    }
    return true;
  });
  ASSERT_TRUE(eventually([&] { return connection->isWaitingForRoom(); }));
  {
    std::lock_guard lock(connection->queue.mutex);
    // The queue holds exactly kCapacity bytes, showing reading stopped at the limit without
    // overrunning it.
    EXPECT_EQ(connection->queue.size(), DataQue::kCapacity);
  }
  // The reaper does not take a connection waiting for room for an idle one while its queue
  // holds lines for its takers.
  EXPECT_FALSE(connection->isDueForReaping(std::chrono::steady_clock::now() + 3600s));

  for (int i = 0; i < kLines; ++i) {
    const Received line = receive(*connection, 10);
    char number[16];
    std::snprintf(number, sizeof number, "%08d", i);
    // Every line comes out whole and in order, so the bytes left on the socket while reading was
    // stopped were read later and none were lost.
    ASSERT_EQ(line.text, number + filler) << "line " << i;
  }
  ASSERT_EQ(sender.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(sender.get());
  // Once all lines are taken the queue is empty and the peer still open, so the receive times out.
  EXPECT_EQ(receive(*connection, 0).result, kErrTimedOut);
}

TEST_F(Connections, DataHandlersTakeEachLineAndTheCloseHandlerRuns) {
  std::vector<std::string> lines;
  std::vector<std::string> closes;
  // Runs for each script the host starts: OnClose records its parameter, and any other script
  // takes one line, with a zero timeout, from the connection whose id is its parameter.
  host.setScriptRunner([&](const fmhost::StartedScript& script) {
    const int id = std::stoi(script.parameter);
    if (script.scriptName == "OnClose") {
      closes.push_back(script.parameter);
      return;
    }
    auto connection = findConnection(id);
    ASSERT_TRUE(connection);
    fmx::Text line;
    // An empty terminator with the flag false uses the connection's default CR LF; a negative
    // result, such as a timeout, adds no line.
    if (connection->receiveData(line, text(""), false, -1, 0) >= 0) lines.push_back(utf8(line));
  });
  ClientSettings settings;
  settings.dataHandler = "OnData";
  settings.closeHandler = "OnClose";
  auto connection = openToPeer(settings);
  ASSERT_TRUE(connection);
  const std::string id = std::to_string(connection->id);
  ASSERT_TRUE(peer.sendAll("one\r\ntwo\r\n"));
  ASSERT_TRUE(peer.sendAll("three\r\nlast"));
  peer.close();

  EXPECT_TRUE(eventually([&] {
    // idle is called on every try so that queued handler scripts get started; the wait ends once
    // OnClose has run.
    idle();
    return !closes.empty();
  }));
  // The last piece has no terminator: it is handed over once the peer has finished.
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three", "last"}));
  EXPECT_EQ(closes, std::vector<std::string>{id});
  // Every started script, data or close handler, was given this connection's id as its parameter.
  for (const auto& script : host.startedScripts()) EXPECT_EQ(script.parameter, id);
  // Finished with an empty queue, and its close handler run: the reaper frees it.
  EXPECT_TRUE(eventually(
      [&] {
        idle();
        return findConnection(connection->id) == nullptr;
      },
      10s));
}

TEST_F(Connections, TheReaperClosesAnIdleConnectionAndQueuesItsCloseHandler) {
  ClientSettings settings;
  // Only this connection gets the idle limit of 1; the second one opened below has none and must
  // not be reaped.
  settings.idle = 1;
  settings.closeHandler = "OnClose";
  auto connection = openToPeer(settings);
  ASSERT_TRUE(connection);
  const int id = connection->id;
  // Its peer is never accepted, and it stays registered after the first connection is closed.
  auto other = open(listener.port(), ClientSettings{});
  ASSERT_TRUE(other);

  const auto start = std::chrono::steady_clock::now();
  // The reaper's close shows as a negative descriptor on the connection's stream.
  ASSERT_TRUE(eventually([&] { return connection->stream.socket() < 0; }, 8s));
  // The bound is 1 s of idle limit plus another 3 s and 1 s, reached from the moment of opening.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s + 3s + 1s);
  EXPECT_FALSE(connection->isReady());
  EXPECT_EQ(peer.readUntilClosed(5s), "");        // the peer sees the end
  EXPECT_NE(findConnection(other->id), nullptr);  // the busy-enough one stays

  // The close handler finds its connection; once it has run, the record goes.
  bool handlerFoundIt = false;
  // Records whether the connection can still be found while its close handler runs; the record
  // must outlive the handler.
  host.setScriptRunner(
      [&](const fmhost::StartedScript&) { handlerFoundIt = findConnection(id) != nullptr; });
  ASSERT_TRUE(eventually([&] {
    idle();
    return !host.startedScripts().empty();
  }));
  // Exactly one script was started, the close handler with the connection's id; no data handler
  // was set.
  ASSERT_EQ(host.startedScripts().size(), 1u);
  EXPECT_EQ(host.startedScripts()[0].scriptName, "OnClose");
  EXPECT_EQ(host.startedScripts()[0].parameter, std::to_string(id));
  EXPECT_TRUE(handlerFoundIt);
  EXPECT_TRUE(eventually(
      [&] {
        idle();
        return findConnection(id) == nullptr;
      },
      5s));
}

TEST_F(Connections, APeerResetEndsTheConnectionWithoutACrash) {
  auto connection = openToPeer();
  ASSERT_TRUE(connection);
  ASSERT_TRUE(peer.sendAll("partial"));
  // 7 is the length of "partial", so all of it is queued before the reset.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(connection->queue.mutex);
    return connection->queue.size() == 7;
  }));
  peer.resetConnection();
  ASSERT_TRUE(eventually([&] { return !connection->isReady(); }));
  // Writing to a reset peer fails instead of raising SIGPIPE.
  long sent = 0;
  // A write can be accepted before the reset shows, so up to 5 sends are tried, stopping at the
  // first negative result, which must be kErrSendFailed.
  for (int i = 0; i < 5 && sent >= 0; ++i)
    sent = connection->sendData(text("x"), text(""), false, -1);
  EXPECT_EQ(sent, kErrSendFailed);
  // The bytes queued before the reset survive it and come out as the finished connection's rest,
  // after which the connection reports kErrFinished.
  const Received rest = receive(*connection, 1);
  EXPECT_EQ(rest.text, "partial");
  EXPECT_EQ(receive(*connection, 1).result, kErrFinished);
}

TEST_F(Connections, DisconnectEndsTheTransportAndClearsTheQueue) {
  auto connection = openToPeer();
  ASSERT_TRUE(connection);
  ASSERT_TRUE(peer.sendAll("queued\r\n"));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(connection->queue.mutex);
    return connection->queue.size() > 0;
  }));
  // Unlike a peer close, disconnect clears the queue, so the receive reports kErrFinished at once
  // instead of returning "queued".
  connection->disconnect();
  EXPECT_FALSE(connection->isReady());
  EXPECT_EQ(receive(*connection, 1).result, kErrFinished);
  EXPECT_EQ(peer.readUntilClosed(5s), "");
  // Sending after disconnect fails, and the connection is later removed from the registry within
  // 10 s.
  EXPECT_EQ(connection->sendData(text("x"), text(""), false, -1), kErrSendFailed);
  EXPECT_TRUE(eventually([&] { return findConnection(connection->id) == nullptr; }, 10s));
}

TEST_F(Connections, CloseWakesAWaitingReceiveAndIsIdempotent) {
  auto connection = openToPeer();
  ASSERT_TRUE(connection);
  auto waiting = std::async(std::launch::async, [&] { return receive(*connection, 60); });
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  // Closing wakes the receive that would wait 60 s, which then returns kErrFinished within 5 s.
  EXPECT_EQ(closeConnection(connection), 0);
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get().result, kErrFinished);
  // A second close of the same connection still returns 0, while a null connection returns
  // kErrParameters.
  EXPECT_EQ(closeConnection(connection), 0);
  EXPECT_EQ(closeConnection(nullptr), kErrParameters);
  // The closed connection is no longer registered; the test's shared_ptr keeps the object readable
  // for its id.
  EXPECT_EQ(findConnection(connection->id), nullptr);
}

TEST_F(Connections, ConnectFailures) {
  int error = 0;
  EXPECT_FALSE(open(halyon_testing::unusedPort(), ClientSettings{}, &error));
  EXPECT_EQ(error, kErrConnectionRefused);
  // Ports 0, -1, 65536 and the listener's port plus 65536 all fail with kErrConnectionRefused, and
  // the error is rewritten on each try.
  for (int port : {0, -1, 65536, listener.port() + 65536}) {
    SCOPED_TRACE(port);
    EXPECT_FALSE(open(port, ClientSettings{}, &error));
    EXPECT_EQ(error, kErrConnectionRefused);
  }
  EXPECT_FALSE(listener.accept(100ms).valid());  // the wrapped port was never tried

  // A listener whose accept queue is full drops further connection requests unanswered.
  LoopbackListener full(0);
  // The first connection is accepted by the kernel; the second, with a timeout of 1, gets no
  // answer and must fail with kErrTimedOut in under 3 s.
  auto first = open(full.port(), ClientSettings{});
  ASSERT_TRUE(first);
  ClientSettings settings;
  settings.timeout = 1;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(open(full.port(), settings, &error));
  EXPECT_EQ(error, kErrTimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  // Only the first connection is counted, so the timed-out attempt left no record.
  EXPECT_EQ(countConns(), 1);
}

TEST_F(Connections, ClosingEndsTheWaitForADataHandlerAndQueuesTheCloseHandler) {
  ClientSettings settings;
  settings.dataHandler = "OnData";
  settings.closeHandler = "OnClose";
  auto connection = openToPeer(settings);
  ASSERT_TRUE(connection);
  ASSERT_TRUE(peer.sendAll("line\r\n"));
  // The received line has scheduled one data handler, which waits because the test makes no idle
  // call yet.
  ASSERT_TRUE(eventually([] { return scheduledScriptCount() == 1; }));
  const auto start = std::chrono::steady_clock::now();
  // closeConnection must return within 2 s despite that wait; the following idle then runs OnData
  // before OnClose.
  EXPECT_EQ(closeConnection(connection), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  idle();
  ASSERT_EQ(host.startedScripts().size(), 2u);
  EXPECT_EQ(host.startedScripts()[0].scriptName, "OnData");
  EXPECT_EQ(host.startedScripts()[1].scriptName, "OnClose");
}

TEST_F(Connections, IdsCountUpAndHandlerlessConnectionsHaveNoHandlerThread) {
  const int before = halyon_testing::threadCount();
  auto first = openToPeer();
  ASSERT_TRUE(first);
  // A receive thread only.
  EXPECT_EQ(halyon_testing::threadCount(), before + 1);
  auto second = open(listener.port(), ClientSettings{});
  ASSERT_TRUE(second);
  // Ids count up, so the next connection gets the previous id plus one.
  EXPECT_EQ(second->id, first->id + 1);
  EXPECT_EQ(countConns(), 2);
}

TEST_F(Connections, ShutdownWithOpenConnectionsIsBoundedAndLeavesNoThread) {
  const int before = halyon_testing::threadCount();
  std::vector<PeerSocket> peers;
  std::vector<std::shared_ptr<Connection>> connections;
  // Six connections, every other one with a data handler and all with a close handler, so one line
  // per peer schedules three data handlers.
  for (int i = 0; i < 6; ++i) {
    ClientSettings settings;
    if (i % 2 == 0) settings.dataHandler = "OnData";
    settings.closeHandler = "OnClose";
    auto connection = open(listener.port(), settings);
    ASSERT_TRUE(connection);
    peers.push_back(listener.accept());
    connections.push_back(connection);
  }
  // Data handlers now wait for idle calls that never come.
  for (auto& p : peers) ASSERT_TRUE(p.sendAll("line\r\n"));
  ASSERT_TRUE(eventually([] { return scheduledScriptCount() == 3; }));
  // Connection 1 has no data handler, so its line stays queued and a receive returns it at once.
  auto receiving = std::async(std::launch::async, [&] { return receive(*connections[1], 60); });
  EXPECT_EQ(receiving.wait_for(20ms), std::future_status::ready);  // its line is there

  const auto start = std::chrono::steady_clock::now();
  // stopPlugin must end all six connections within 2 s although three handlers are waiting, and
  // each peer then reads end of stream with nothing sent.
  stopPlugin();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(countConns(), 0);
  for (auto& p : peers) EXPECT_EQ(p.readUntilClosed(5s), "");
  // Only the reaper was running before; now it is gone as well.
  EXPECT_EQ(halyon_testing::threadCount(), before - 1);
  idle();
  // After shutdown, idle starts no script at all: neither the waiting data handlers nor any close
  // handler runs.
  EXPECT_TRUE(host.startedScripts().empty());
}

}  // namespace
}  // namespace halyon
