// Where the lines a peer sends end, as Hyon_Receive loops, data handlers and one-shot sends see
// them through the stand-in host: lines longer than the queue (5 MiB) whose terminator straddles
// the queue's end, UTF-16 text whose bytes hold the terminator's bytes across two characters,
// receives without a terminator while a character is still arriving, and a data handler after
// the connection's encoding changed. Real sockets on 127.0.0.1, plain and TLS.
#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PluginSession.h"
#include "net_plugin/sockets/SocketStream.h"
#include "net_plugin/tls/cOpenSSL.h"
#include "support/Loopback.h"
#include "support/TestCertificates.h"

namespace halyon_testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kQueue = std::size_t{5} * 1024 * 1024;

enum class Transport { kPlain, kTls };

// The encodings as the options name them, with what the test needs to know of each.
struct Encoding {
  const char* option;  // the value of the "encoding" option
  std::size_t unit;    // bytes per character of ASCII text on the wire
};
const Encoding kUtf8{"utf-8", 1};
const Encoding kAscii{"ascii", 1};
const Encoding kHex{"hex", 1};
const Encoding kUtf16Be{"utf-16be", 2};
const Encoding kUtf16Le{"utf-16le", 2};

bool isHex(const Encoding& encoding) {
  return encoding.option == kHex.option;
}

// ASCII text as it goes on the wire; for Hex the text's own bytes.
std::string wire(const std::string& text, const Encoding& encoding) {
  if (encoding.unit == 1) return text;
  std::string bytes;
  for (const char c : text) {
    if (encoding.option == kUtf16Be.option) bytes += '\0';
    bytes += c;
    if (encoding.option == kUtf16Le.option) bytes += '\0';
  }
  return bytes;
}

// What a receive answers for those wire bytes: Hex gives lower-case digits.
std::string shown(const std::string& text, const Encoding& encoding) {
  if (!isHex(encoding)) return text;
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : text) {
    hex += digits[static_cast<unsigned char>(c) >> 4];
    hex += digits[static_cast<unsigned char>(c) & 15];
  }
  return hex;
}

// A line of `length` wire bytes, letters that tell their places apart.
std::string letters(std::size_t length, const Encoding& encoding) {
  std::string text(length / encoding.unit, 'a');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

class LineEnds : public PluginSession {
 protected:
  LineEnds() : PluginSession(HALYON_FMX_PATH) {}

  // The peer's end of the next stream that reaches the listener (null when none came or its
  // handshake failed). The listener must outlive the answer.
  static std::future<std::unique_ptr<halyon::SocketStream>> acceptPeer(LoopbackListener& listener,
                                                                       Transport transport) {
    return std::async(std::launch::async, [&listener, transport] {
      PeerSocket socket = listener.accept(10s);
      if (!socket.valid()) return std::unique_ptr<halyon::SocketStream>();
      auto stream = std::make_unique<halyon::SocketStream>(socket.release());
      if (transport == Transport::kPlain) return stream;
      halyon::cOpenSSL::initOpenssl();
      const halyon::SslContextPtr context =
          halyon::cOpenSSL::createContext(halyon::cOpenSSL::TLS, true);
      if (!context ||
          !halyon::cOpenSSL::configureContext(
              context.get(), {testPki().server.certificate, testPki().server.key, ""}, true) ||
          stream->startTlsServer(context.get(), Clock::now() + 10s) != 1) {
        return std::unique_ptr<halyon::SocketStream>();
      }
      return stream;
    });
  }

  // The options with what a TLS client of the peer needs.
  static std::string withTransport(const std::string& options, Transport transport) {
    if (transport == Transport::kPlain) return options;
    return options + "¶sslversion=tls¶sslauthority=" + testPki().authority.certificate;
  }

  // Hyon_Connect to a fresh peer; `peer` is the peer's end of the stream.
  std::string connectToPeer(Transport transport, const std::string& options,
                            const std::string& terminator) {
    LoopbackListener listener;
    auto accepted = acceptPeer(listener, transport);
    const std::string allOptions = withTransport(options, transport);
    std::string call = "Hyon_Connect ( \"127.0.0.1\" ; " + std::to_string(listener.port()) +
                       " ; " + halyon_testing::quoted(allOptions);
    if (!terminator.empty()) call += " ; " + halyon_testing::quoted(terminator);
    const std::string id = eval(call + " )");
    peer = accepted.get();
    return peer ? id : "?";
  }

  // The peer writes the bytes on a thread of its own: a queue that fills stops taking them.
  std::future<bool> peerSends(const std::string& bytes) {
    return std::async(std::launch::async,
                      [this, &bytes] { return peer->writeAll(bytes.data(), bytes.size()); });
  }

  // Receives until an answer ends with `last` (at most `most` answers); the answers.
  std::vector<std::string> receiveUntil(const std::string& id, const std::string& last,
                                        int most) {
    std::vector<std::string> answers;
    while (static_cast<int>(answers.size()) < most) {
      answers.push_back(eval("Hyon_Receive ( " + id + " ; 5 )"));
      const std::string& answer = answers.back();
      if (answer.size() >= last.size() &&
          answer.compare(answer.size() - last.size(), last.size(), last) == 0) {
        break;
      }
    }
    return answers;
  }

  // A server with the data handler OnData (which answers what Hyon_Receive takes) and the
  // encoding and terminator; one peer sends the bytes and stays. The handler's answers, once
  // one ends with `last` (or after a minute).
  std::vector<std::string> handlerAnswers(const Encoding& encoding, const std::string& terminator,
                                          const std::string& bytes, const std::string& last) {
    scriptResults.clear();
    const int port = unusedPort();
    std::string start = "Hyon_StartServer ( " + std::to_string(port) + " ; " +
                        halyon_testing::quoted(std::string("datahandler=OnData¶encoding=") + encoding.option);
    if (!terminator.empty()) start += " ; " + halyon_testing::quoted(terminator);
    const std::string server = eval(start + " )");
    EXPECT_NE(server, "?") << lastError();
    if (server == "?") return {};
    std::promise<void> finished;
    auto sender = std::async(std::launch::async, [port, &bytes, done = finished.get_future()] {
      PeerSocket client = connectToLoopback(port);
      // The greeting goes unread; the peer stays until the test has seen the lines.
      const bool sent = client.valid() && client.sendAll(bytes);
      done.wait_for(60s);
      return sent;
    });
    idleUntil(
        [&] {
          if (scriptResults.empty()) return false;
          const std::string& answer = scriptResults.back();
          return answer.size() >= last.size() &&
                 answer.compare(answer.size() - last.size(), last.size(), last) == 0;
        },
        60s);
    EXPECT_EQ(eval("Hyon_StopServer ( " + server + " )"), "0");
    finished.set_value();
    EXPECT_TRUE(sender.get());
    return scriptResults;
  }

  std::unique_ptr<halyon::SocketStream> peer;
};

std::string joined(const std::vector<std::string>& pieces, std::size_t count) {
  std::string all;
  for (std::size_t i = 0; i < count && i < pieces.size(); ++i) all += pieces[i];
  return all;
}

// A case of a line that fills the queue: the line and the first `split` bytes of its terminator
// are exactly the queue's size.
struct Straddle {
  Encoding encoding;
  std::string terminator;  // the text given to Hyon_Connect or the server; empty: the default
  std::string terminatorWire;
  Transport transport;
  std::size_t split;
  bool handlerToo;
};

std::string describe(const Straddle& c) {
  return std::string(c.encoding.option) + ", terminator of " +
         std::to_string(c.terminatorWire.size()) + " bytes, " +
         (c.transport == Transport::kTls ? "TLS" : "TCP") + ", " + std::to_string(c.split) +
         " of its bytes in the full queue";
}

// Every split of each terminator that whole characters allow: none of it in the queue (a line
// of exactly the queue's size), a part, and all of it.
std::vector<Straddle> straddles() {
  struct Terminator {
    Encoding encoding;
    std::string given;
    std::string wireText;  // the terminator as ASCII text (for Hex: its bytes)
    Transport transport;
    // The data handler's cases too: the handler thread's test for a line is the same in every
    // encoding, so a few cases show it; the receive loop takes them all.
    bool handlerToo;
  };
  const Terminator terminators[] = {
      {kUtf8, "", "\r\n", Transport::kPlain, true},
      {kUtf8, "", "\r\n", Transport::kTls, false},
      {kAscii, "", "\r\n", Transport::kPlain, false},
      {kHex, "", "\r\n", Transport::kPlain, false},
      {kUtf16Be, "", "\r\n", Transport::kPlain, true},
      {kUtf16Be, "", "\r\n", Transport::kTls, false},
      {kUtf16Le, "", "\r\n", Transport::kPlain, false},
      {kUtf8, "<|>", "<|>", Transport::kPlain, false},
      {kHex, "3C7C3E", "<|>", Transport::kPlain, true},
      {kUtf16Le, "<|>", "<|>", Transport::kPlain, true},
  };
  std::vector<Straddle> cases;
  for (const Terminator& t : terminators) {
    const std::string bytes = wire(t.wireText, t.encoding);
    for (std::size_t split = 0; split <= bytes.size(); split += t.encoding.unit) {
      cases.push_back({t.encoding, t.given, bytes, t.transport, split, t.handlerToo});
    }
  }
  return cases;
}

// The pieces of the line join to it exactly, and the next line follows whole. (The line's end
// is an answer of its own, empty when the line ended where a piece did.)
TEST_F(LineEnds, ATerminatorStraddlingTheFullQueueEndsTheLineInAReceiveLoop) {
  for (const Straddle& c : straddles()) {
    SCOPED_TRACE(describe(c));
    const std::string line = letters(kQueue - c.split, c.encoding);
    const std::string bytes = wire(line, c.encoding) + c.terminatorWire + wire("NEXT", c.encoding) +
                              c.terminatorWire;
    const std::string id = connectToPeer(
        c.transport, std::string("encoding=") + c.encoding.option, c.terminator);
    ASSERT_NE(id, "?") << lastError();
    auto sent = peerSends(bytes);
    const std::string next = shown("NEXT", c.encoding);
    const std::vector<std::string> answers = receiveUntil(id, next, 4);
    EXPECT_EQ(answers.back(), next);
    EXPECT_TRUE(joined(answers, answers.size() - 1) == shown(line, c.encoding))
        << answers.size() << " answers, the first " << answers.front().size() << " long";
    EXPECT_EQ(lastError(), "0 No error");
    // Ends the peer's writes too, should some bytes not have been taken.
    EXPECT_EQ(eval("Hyon_Disconnect ( " + id + " )"), "0");
    EXPECT_EQ(sent.wait_for(10s), std::future_status::ready);
    peer.reset();
  }
}

// The same through a server's data handler: each run takes one answer.
TEST_F(LineEnds, ATerminatorStraddlingTheFullQueueEndsTheLineForADataHandler) {
  onScript.push_back({"OnData", "Hyon_Receive ( Get ( ScriptParameter ) ; 0 )"});
  for (const Straddle& c : straddles()) {
    if (!c.handlerToo) continue;
    SCOPED_TRACE(describe(c));
    const std::string line = letters(kQueue - c.split, c.encoding);
    const std::string bytes = wire(line, c.encoding) + c.terminatorWire + wire("NEXT", c.encoding) +
                              c.terminatorWire;
    const std::vector<std::string> runs =
        handlerAnswers(c.encoding, c.terminator, bytes, shown("NEXT", c.encoding));
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.back(), shown("NEXT", c.encoding));
    EXPECT_TRUE(joined(runs, runs.size() - 1) == shown(line, c.encoding)) << runs.size() << " runs";
  }
}

// UTF-16 text whose bytes hold the terminator's bytes across two characters, each followed by
// the terminator and the line NEXT.
struct Straddling16 {
  Encoding encoding;
  const char* encodingOption;  // "utf-16" names big-endian too
  std::string terminator;      // given; empty: the default CR LF
  std::u16string text;
  std::string expected;        // the text as UTF-8
};

std::string utf16(const std::u16string& text, bool bigEndian) {
  std::string bytes;
  for (const char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    bytes += bigEndian ? high : low;
    bytes += bigEndian ? low : high;
  }
  return bytes;
}

std::vector<Straddling16> straddling16() {
  return {
      {kUtf16Be, "utf-16be", "|", u"\u4E00\u7C21", "\u4E00\u7C21"},
      {kUtf16Be, "utf-16", "|", u"\u4E00\u7C21", "\u4E00\u7C21"},
      {kUtf16Le, "utf-16le", "|", u"\u7C21\u4E00", "\u7C21\u4E00"},
      {kUtf16Be, "utf-16be", "", u"\u0100\u0D00\u0A05", "\u0100\u0D00\u0A05"},
      {kUtf16Le, "utf-16le", "", u"\u0D41\u0A00\u4E00", "\u0D41\u0A00\u4E00"},
  };
}

std::string peerBytes(const Straddling16& c) {
  const bool bigEndian = c.encoding.option == kUtf16Be.option;
  const std::u16string terminator =
      c.terminator.empty() ? std::u16string(u"\r\n") : std::u16string(u"|");
  return utf16(c.text + terminator + u"NEXT" + terminator, bigEndian);
}

std::string describe(const Straddling16& c) {
  return std::string(c.encodingOption) + " " + c.expected + " terminated by " +
         (c.terminator.empty() ? "CR LF" : c.terminator);
}

TEST_F(LineEnds, AUtf16TerminatorCountsOnlyWhereACharacterStartsInAReceiveLoop) {
  for (const Straddling16& c : straddling16()) {
    SCOPED_TRACE(describe(c));
    const std::string id =
        connectToPeer(Transport::kPlain, std::string("encoding=") + c.encodingOption, c.terminator);
    ASSERT_NE(id, "?") << lastError();
    const std::string bytes = peerBytes(c);
    ASSERT_TRUE(peer->writeAll(bytes.data(), bytes.size()));
    EXPECT_EQ(receiveUntil(id, "NEXT", 4), (std::vector<std::string>{c.expected, "NEXT"}));
    EXPECT_EQ(lastError(), "0 No error");
    EXPECT_EQ(eval("Hyon_Disconnect ( " + id + " )"), "0");
    peer.reset();
  }
}

TEST_F(LineEnds, AUtf16TerminatorCountsOnlyWhereACharacterStartsForADataHandler) {
  onScript.push_back({"OnData", "Hyon_Receive ( Get ( ScriptParameter ) ; 0 )"});
  for (const Straddling16& c : straddling16()) {
    SCOPED_TRACE(describe(c));
    // The handler thread runs the data handler only for a line that is there.
    const Encoding encoding{c.encodingOption, 2};
    EXPECT_EQ(handlerAnswers(encoding, c.terminator, peerBytes(c), "NEXT"),
              (std::vector<std::string>{c.expected, "NEXT"}));
  }
}

// A one-shot send's UTF-16 reply whose first write ends with the terminator's bytes across two
// characters: the reply goes on to the terminator that starts a character, and nothing after
// the false one is lost.
TEST_F(LineEnds, AOneShotReplyEndsOnlyAtATerminatorWhereACharacterStarts) {
  struct Case {
    const char* encoding;   // the "encoding" option
    bool bigEndian;
    std::string terminator;  // given; empty: CR LF
    std::u16string reply;    // without its terminator
    std::size_t firstWrite;  // bytes: they end with the terminator's bytes at an odd offset
    std::string expected;    // the result, the terminator turned into a carriage return
  };
  const Case cases[] = {
      {"utf-16le", false, "", u"\u0D41\u0A00\u4E00Z", 5, "\u0D41\u0A00\u4E00Z\r"},
      {"utf-16be", true, "", u"\u0100\u0D00\u0A01Z", 5, "\u0100\u0D00\u0A01Z\r"},
      {"utf-16", true, "", u"\u0100\u0D00\u0A01Z", 5, "\u0100\u0D00\u0A01Z\r"},
      {"utf-16le", false, "|", u"\u7C21\u4E00Z", 3, "\u7C21\u4E00Z\r"},
      {"utf-16be", true, "|", u"\u4E00\u7C21Z", 3, "\u4E00\u7C21Z\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.encoding) + " terminated by " +
                 (c.terminator.empty() ? "CR LF" : c.terminator) + ", first write " +
                 std::to_string(c.firstWrite) + " bytes");
    const std::u16string terminator =
        c.terminator.empty() ? std::u16string(u"\r\n") : std::u16string(u"|");
    const std::string request = utf16(u"hi" + terminator, c.bigEndian);
    const std::string reply = utf16(c.reply + terminator, c.bigEndian);
    LoopbackListener listener;
    // The peer answers in two writes, far enough apart to arrive apart, and stays until the
    // plug-in closes.
    auto heard = std::async(std::launch::async, [&] {
      PeerSocket accepted = listener.accept();
      std::string got = accepted.readExactly(request.size(), 10s);
      accepted.sendAll(reply.substr(0, c.firstWrite));
      std::this_thread::sleep_for(300ms);
      accepted.sendAll(reply.substr(c.firstWrite));
      accepted.readUntilClosed(15s);
      return got;
    });
    std::string call = "Hyon_Send ( \"127.0.0.1\" ; " + std::to_string(listener.port()) + " ; " +
                       halyon_testing::quoted(std::string("timeout=10¶encoding=") + c.encoding) + " ; ";
    if (!c.terminator.empty()) call += halyon_testing::quoted(c.terminator) + " ; ";
    const auto start = Clock::now();
    EXPECT_EQ(eval(call + "\"hi\" )"), c.expected);
    EXPECT_EQ(lastError(), "0 No error");
    // Ended by the terminator, not by the timeout.
    EXPECT_LT(Clock::now() - start, 8s);
    EXPECT_EQ(heard.get(), request);
  }
}

// A receive without a terminator while the peer is still sending: it answers up to the last
// whole character and leaves the rest of a character for the next receive; once the peer has
// ended the connection, everything left.
TEST_F(LineEnds, AReceiveWithoutATerminatorCutsNoCharacterThatIsStillArriving) {
  const std::u16string rocket = u"ab\U0001F680cd";
  const std::string utf8Text = "a\u00E9\u20AC\U0001F680z";
  struct Case {
    const char* encoding;  // the option's and Hyon_Receive's name
    std::string bytes;     // what the peer sends
    std::size_t cut;       // bytes sent before the first receive; the rest before it ends
    std::string first;     // the first receive's answer, the second's: the rest
    std::string second;
  };
  const Case cases[] = {
      {"UTF-16LE", utf16(rocket, false), 5, "ab", "\U0001F680cd"},
      {"UTF-16LE", utf16(rocket, false), 6, "ab", "\U0001F680cd"},  // between the pair's halves
      {"UTF-16BE", utf16(rocket, true), 3, "a", "b\U0001F680cd"},
      {"UTF-16BE", utf16(rocket, true), 6, "ab", "\U0001F680cd"},
      {"UTF-16", utf16(rocket, true), 7, "ab", "\U0001F680cd"},
      {"UTF-8", utf8Text, 2, "a", "\u00E9\u20AC\U0001F680z"},
      {"UTF-8", utf8Text, 5, "a\u00E9", "\u20AC\U0001F680z"},
      {"UTF-8", utf8Text, 8, "a\u00E9\u20AC", "\U0001F680z"},
      {"UTF-8", "\U0001F680z", 3, "", "\U0001F680z"},  // no whole character yet
      // An odd byte the peer leaves when it ends is half a character that never came.
      {"UTF-16LE", utf16(u"ab", false) + 'c', 5, "ab", "\uFFFD"},
      {"UTF-16BE", utf16(u"ab", true) + 'c', 5, "ab", "\uFFFD"},
      // In ASCII every byte is a whole character, also one that could begin UTF-8.
      {"ASCII", "x\xE9y", 2, "x\uFFFD", "y"},
      {"ASCII", "x\xC3\xA9", 2, "x\uFFFD", "\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.encoding) + " cut after byte " + std::to_string(c.cut) + " of " +
                 std::to_string(c.bytes.size()));
    const std::string id =
        connectToPeer(Transport::kPlain, std::string("encoding=") + c.encoding, "");
    ASSERT_NE(id, "?") << lastError();
    const std::string receive =
        "Hyon_Receive ( " + id + " ; " + halyon_testing::quoted(c.encoding) + " ; \"\" ; ";
    ASSERT_TRUE(peer->writeAll(c.bytes.data(), c.cut));
    // A receive without a terminator answers what is queued once its second has passed.
    EXPECT_EQ(eval(receive + "1 )"), c.first);
    ASSERT_TRUE(peer->writeAll(c.bytes.data() + c.cut, c.bytes.size() - c.cut));
    peer.reset();
    EXPECT_EQ(eval(receive + "10 )"), c.second);
    EXPECT_EQ(lastError(), "0 No error");
    EXPECT_EQ(eval("Hyon_Disconnect ( " + id + " )"), "0");
  }
}

// A stream that ends inside a UTF-16 character: "ab" and one byte more, then the peer's end.
// The whole characters are kept, and only the odd byte is bad: one U+FFFD in its place.
struct OddEnd {
  const char* encoding;  // the option's name
  bool bigEndian;
  Transport transport;
};

const OddEnd kOddEnds[] = {
    {"utf-16", true, Transport::kPlain},
    {"utf-16be", true, Transport::kPlain},
    {"utf-16le", false, Transport::kPlain},
    {"utf-16le", false, Transport::kTls},
};

std::string describe(const OddEnd& c) {
  return std::string(c.encoding) + (c.transport == Transport::kTls ? " over TLS" : "");
}

TEST_F(LineEnds, AnOddLastByteKeepsTheCharactersBeforeItInAReceive) {
  for (const OddEnd& c : kOddEnds) {
    SCOPED_TRACE(describe(c));
    const std::string id = connectToPeer(c.transport, std::string("encoding=") + c.encoding, "");
    ASSERT_NE(id, "?") << lastError();
    const std::string bytes = utf16(u"ab", c.bigEndian) + 'c';
    ASSERT_TRUE(peer->writeAll(bytes.data(), bytes.size()));
    peer.reset();
    // No terminator will come: the end gives what is left.
    EXPECT_EQ(eval("Hyon_Receive ( " + id + " ; 10 )"), "ab\uFFFD");
    EXPECT_EQ(lastError(), "0 No error");
    EXPECT_EQ(eval("Hyon_Disconnect ( " + id + " )"), "0");
  }
}

TEST_F(LineEnds, AnOddLastByteKeepsTheCharactersBeforeItForADataHandler) {
  onScript.push_back({"OnData", "Hyon_Receive ( Get ( ScriptParameter ) ; 0 )"});
  for (const OddEnd& c : kOddEnds) {
    SCOPED_TRACE(describe(c));
    scriptsRun.clear();
    scriptResults.clear();
    const std::string id = connectToPeer(
        c.transport, std::string("datahandler=OnData¶closehandler=OnClose¶encoding=") + c.encoding,
        "");
    ASSERT_NE(id, "?") << lastError();
    const std::string bytes = utf16(u"ab\r\ncd", c.bigEndian) + 'e';
    ASSERT_TRUE(peer->writeAll(bytes.data(), bytes.size()));
    peer.reset();
    // The close handler runs once the data handler has taken everything.
    EXPECT_TRUE(idleUntil(
        [&] { return !scriptsRun.empty() && scriptsRun.back() == "OnClose(" + id + ")"; }, 20s));
    EXPECT_EQ(scriptResults, (std::vector<std::string>{"ab", "cd\uFFFD"}));
    EXPECT_EQ(eval("Hyon_Disconnect ( " + id + " )"), "0");
  }
}

TEST_F(LineEnds, AnOddLastByteKeepsTheCharactersBeforeItInAOneShotReply) {
  for (const OddEnd& c : kOddEnds) {
    SCOPED_TRACE(describe(c));
    LoopbackListener listener;
    auto accepted = acceptPeer(listener, c.transport);
    const std::string request = utf16(u"hi\r\n", c.bigEndian);
    auto replied = std::async(std::launch::async, [&] {
      std::unique_ptr<halyon::SocketStream> stream = accepted.get();
      if (!stream) return std::string();
      std::string heard(request.size(), '\0');
      for (std::size_t got = 0; got < heard.size();) {
        const long read =
            stream->readSome(heard.data() + got, heard.size() - got, Clock::now() + 10s);
        if (read <= 0) return std::string();
        got += static_cast<std::size_t>(read);
      }
      const std::string reply = utf16(u"ab", c.bigEndian) + 'c';
      stream->writeAll(reply.data(), reply.size());
      // The stream ends as the peer leaves, over TLS with its close_notify.
      return heard;
    });
    const std::string options =
        withTransport(std::string("timeout=10¶encoding=") + c.encoding, c.transport);
    EXPECT_EQ(eval("Hyon_Send ( \"127.0.0.1\" ; " + std::to_string(listener.port()) + " ; " +
                   halyon_testing::quoted(options) + " ; \"hi\" )"),
              "ab\uFFFD");
    EXPECT_EQ(lastError(), "0 No error");
    EXPECT_EQ(replied.get(), request);
  }
}

// A one-shot reply's terminators become the local terminator (a carriage return) only where
// their bytes stand whole where a character starts: in Hex at a byte, in either letter case, never
// across digits of two bytes; a terminator the encoding cannot carry gives way to the default.
TEST_F(LineEnds, AOneShotReplyTurnsOnlyWholeTerminatorsIntoReturns) {
  struct Case {
    const char* what;
    const char* encoding;    // the "encoding" option
    std::string terminator;  // given; empty: the default
    std::string request;     // the bytes "hi" and the terminator make on the wire
    std::string reply;
    bool peerStays;  // else it ends after the reply
    std::string expected;
  };
  const Case cases[] = {
      {"Hex, 0d0a across two bytes, then whole", "hex", "0d0a", "hi\r\n", "\x10\xD0\xA0\r\n", true,
       "10d0a0\r"},
      {"Hex, the default terminator in upper case", "hex", "", "hi\r\n", "\x01\r\n\x02", false,
       "01\r02"},
      {"Hex, a given terminator in upper case", "hex", "0D0A", "hi\r\n", "\x01\r\n", true, "01\r"},
      {"ASCII, a terminator outside ASCII is no \"?\"", "ascii", "\u20AC", "hi?", "a?b\r\n", true,
       "a?b\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackListener listener;
    auto heard = std::async(std::launch::async, [&] {
      PeerSocket accepted = listener.accept();
      std::string got = accepted.readExactly(c.request.size(), 10s);
      accepted.sendAll(c.reply);
      if (c.peerStays) accepted.readUntilClosed(15s);
      return got;
    });
    const std::string data = std::string(c.encoding) == "hex" ? "6869" : "hi";
    std::string call = "Hyon_Send ( \"127.0.0.1\" ; " + std::to_string(listener.port()) + " ; " +
                       halyon_testing::quoted(std::string("timeout=10¶encoding=") + c.encoding) +
                       " ; ";
    if (!c.terminator.empty()) call += halyon_testing::quoted(c.terminator) + " ; ";
    const auto start = Clock::now();
    EXPECT_EQ(eval(call + halyon_testing::quoted(data) + " )"), c.expected);
    EXPECT_EQ(lastError(), "0 No error");
    // Ended by the terminator or the peer, not by the timeout.
    EXPECT_LT(Clock::now() - start, 8s);
    EXPECT_EQ(heard.get(), c.request);
  }
}

// A data handler after Hyon_Set ( "encoding" ): it runs for the lines of the new encoding, sent
// after the change or queued before it.
TEST_F(LineEnds, ADataHandlerFindsLinesInTheConnectionsCurrentEncoding) {
  onScript.push_back({"OnData", "Hyon_Receive ( Get ( ScriptParameter ) ; 0 )"});
  struct Case {
    const char* from;
    const char* to;
    bool sentBeforeTheChange;
  };
  const Case cases[] = {
      {"utf-16le", "UTF-8", false}, {"utf-8", "UTF-16LE", false}, {"utf-8", "UTF-16BE", false},
      {"utf-16be", "UTF-16LE", false}, {"utf-16le", "UTF-8", true}, {"utf-8", "UTF-16BE", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " to " + c.to +
                 (c.sentBeforeTheChange ? ", sent before the change" : ""));
    scriptResults.clear();
    const std::string id = connectToPeer(
        Transport::kPlain,
        std::string("datahandler=OnData¶closehandler=OnClose¶encoding=") + c.from, "");
    ASSERT_NE(id, "?") << lastError();
    const std::u16string lines = u"hello\r\nworld\r\n";
    const std::string to = c.to;
    const std::string bytes = to == "UTF-8" ? std::string("hello\r\nworld\r\n")
                                            : utf16(lines, to == "UTF-16BE");
    const std::string change = "Hyon_Set ( \"encoding\" ; " + id + " ; " + halyon_testing::quoted(c.to) + " )";
    if (c.sentBeforeTheChange) {
      ASSERT_TRUE(peer->writeAll(bytes.data(), bytes.size()));
      // They hold no line in the old encoding.
      EXPECT_FALSE(idleUntil([&] { return !scriptResults.empty(); }, 500ms));
      EXPECT_EQ(eval(change), "0");
    } else {
      EXPECT_EQ(eval(change), "0");
      ASSERT_TRUE(peer->writeAll(bytes.data(), bytes.size()));
    }
    EXPECT_TRUE(idleUntil([&] { return scriptResults.size() >= 2; }, 10s));
    EXPECT_EQ(scriptResults, (std::vector<std::string>{"hello", "world"}));
    EXPECT_EQ(eval("Hyon_Disconnect ( " + id + " )"), "0");
    peer.reset();
  }
}

}  // namespace
}  // namespace halyon_testing
