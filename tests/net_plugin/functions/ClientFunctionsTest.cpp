// Hyon_Send, Hyon_Connect, Hyon_Receive, Hyon_Disconnect and Hyon_Version through the stand-in
// host, against real sockets on 127.0.0.1.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "PluginSession.h"
#include "net_plugin/tls/cOpenSSL.h"
#include "support/Loopback.h"
#include "support/TestCertificates.h"

namespace halyon_testing {
namespace {

using namespace std::chrono_literals;

class ClientFunctions : public PluginSession {
 protected:
  ClientFunctions() : PluginSession(HALYON_FMX_PATH) {}

  std::string sendToLoopback(int port, const std::string& options, const std::string& data) {
    return eval("Hyon_Send ( \"127.0.0.1\" ; " + std::to_string(port) + " ; " + quoted(options) +
                " ; " + quoted(data) + " )");
  }
};

// A peer that reads one request line and answers it as told.
std::future<std::string> answerOnce(LoopbackListener& listener, const std::string& reply,
                                    bool closeAfter, std::chrono::milliseconds pauseBetween = 0ms) {
  return std::async(std::launch::async, [&listener, reply, closeAfter, pauseBetween] {
    PeerSocket peer = listener.accept();
    std::string request;
    while (request.find("\r\n") == std::string::npos) {
      const std::string piece = peer.readExactly(1, 5s);
      if (piece.empty()) break;
      request += piece;
    }
    // In pieces, so that the reply cannot arrive in one read.
    const std::size_t third = reply.size() / 3 + 1;
    for (std::size_t at = 0; at < reply.size(); at += third) {
      peer.sendAll(reply.substr(at, third));
      std::this_thread::sleep_for(pauseBetween);
    }
    if (!closeAfter) peer.staysQuiet(3s);
    return request;
  });
}

TEST_F(ClientFunctions, AOneShotSendReadsTheWholeReply) {
  std::string longLine;
  for (int i = 0; i < 2000; ++i) longLine += static_cast<char>('a' + i % 26);
  struct Case {
    const char* what;
    std::string reply;
    bool peerCloses;
    std::string expected;
  };
  const Case cases[] = {
      {"a long reply ended by the peer's close", longLine + "\r\nsecond line", true,
       longLine + "\rsecond line"},
      {"a long reply ended by its terminator, the peer staying", longLine + "\r\n", false,
       longLine + "\r"},
      {"an empty reply", "", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackListener listener;
    auto request = answerOnce(listener, c.reply, c.peerCloses, 20ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sendToLoopback(listener.port(), "", "PING"), c.expected);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(request.get(), "PING\r\n");
    EXPECT_EQ(lastError(), "0 No error");
  }
}

TEST_F(ClientFunctions, AOneShotSendConvertsLinesAndCanSkipTheReply) {
  LoopbackListener listener;
  auto peer = std::async(std::launch::async, [&] {
    PeerSocket accepted = listener.accept();
    return accepted.readUntilClosed(5s);
  });
  EXPECT_EQ(sendToLoopback(listener.port(), "waitforreply=no", "one\rtwo"), "0");
  EXPECT_EQ(peer.get(), "one\r\ntwo\r\n");

  LoopbackListener asIs;
  peer = std::async(std::launch::async, [&] {
    PeerSocket accepted = asIs.accept();
    return accepted.readUntilClosed(5s);
  });
  EXPECT_EQ(eval("Hyon_Send ( \"127.0.0.1\" ; " + std::to_string(asIs.port()) +
                 " ; \"waitforreply=no¶autoconvert=no\" ; \"|\" ; \"one¶two\" )"),
            "0");
  EXPECT_EQ(peer.get(), "one\rtwo|");
}

TEST_F(ClientFunctions, OneShotFailuresAreReported) {
  // A peer that takes the request and never answers.
  LoopbackListener silent;
  auto quiet = std::async(std::launch::async, [&] {
    PeerSocket accepted = silent.accept();
    accepted.readExactly(6);
    accepted.staysQuiet(3s);
  });
  EXPECT_EQ(sendToLoopback(silent.port(), "timeout=1", "PING"), "?");
  EXPECT_EQ(lastError(), "-3259 Timed out waiting for server response");
  quiet.get();

  // A listener whose accept queue is full leaves the connect unanswered.
  LoopbackListener full(0);
  const PeerSocket first = connectToLoopback(full.port());
  ASSERT_TRUE(first.valid());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sendToLoopback(full.port(), "timeout=1", "PING"), "?");
  EXPECT_EQ(lastError(), "-3259 Connection attempt timed-out");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

  struct Case {
    std::string calculation;
    std::string error;
  };
  const Case cases[] = {
      {"Hyon_Send ( \"127.0.0.1\" ; " + std::to_string(unusedPort()) + " ; \"\" ; \"PING\" )",
       "-3260 Connection refused by host"},
      {"Hyon_Send ( \"127.0.0.1\" ; 7 ; \"\" ; \"x\" ; \"y\" ; \"z\" )",
       "-50 Plug-in got wrong parameters"},
      {"Hyon_Send ( \"127.0.0.1\" ; 7 ; \"datahandler=OnData\" ; \"PING\" )",
       "-50 Data handler is not a valid script name"},
      {"Hyon_Send ( \"127.0.0.1\" ; 7 ; \"encoding=hex¶protocol=udp\" ; \"xyz\" )",
       "-3 Data is not a valid hex-string"},
      {"Hyon_Send ( \"localhost\" ; 7 ; \"protocol=udp\" ; \"x\" )", "-3256 Invalid address."},
      {"Hyon_Send ( \"0\" ; \"x\" )", "-50 Connection id must be a positive integer"},
      {"Hyon_Send ( \"abc\" ; \"x\" )",
       "-50 First parameter must be a connection id or a valid IP address"},
      {"Hyon_Send ( \"12\" ; \"x\" )", "-3256 Invalid connection ID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.calculation);
    EXPECT_EQ(eval(c.calculation), "?");
    EXPECT_EQ(lastError(), c.error);
  }
  EXPECT_EQ(eval("Hyon_Get ( \"open-connections\" )"), "0");
}

TEST_F(ClientFunctions, AConnectionSendsReceivesAndDisconnects) {
  LoopbackListener listener;
  const std::string id = eval("Hyon_Connect ( \"127.0.0.1\" ; " +
                              std::to_string(listener.port()) + " ; \"closehandler=OnClose\" )");
  ASSERT_NE(id, "?") << lastError();
  PeerSocket peer = listener.accept();
  ASSERT_TRUE(peer.valid());

  EXPECT_EQ(eval("Hyon_Send ( " + id + " ; \"hello\" )"), "7");
  EXPECT_EQ(peer.readExactly(7), "hello\r\n");
  EXPECT_EQ(eval("Hyon_Send ( " + id + " ; \"|\" ; \"bar\" )"), "4");
  EXPECT_EQ(peer.readExactly(4), "bar|");
  EXPECT_EQ(eval("Hyon_Send ( " + id + " ; \"UTF-16\" ; \"A\" )"), "6");
  EXPECT_EQ(peer.readExactly(6), std::string("\0A\0\r\0\n", 6));

  ASSERT_TRUE(peer.sendAll("first\r\nsecond|rest"));
  EXPECT_EQ(eval("Hyon_Receive ( " + id + " ; 5 )"), "first");
  EXPECT_EQ(eval("Hyon_Receive ( " + id + " ; \"|\" ; 5 )"), "second");
  EXPECT_EQ(eval("Hyon_Receive ( " + id + " ; 0 )"), "");
  EXPECT_EQ(lastError(), "0 No error");

  EXPECT_EQ(eval("Hyon_Get ( \"open-connections\" )"), "1");
  EXPECT_EQ(eval("Hyon_Disconnect ( " + id + " )"), "0");
  EXPECT_EQ(peer.readUntilClosed(5s), "");
  EXPECT_TRUE(idleUntil([&] { return !scriptsRun.empty(); }));
  EXPECT_EQ(scriptsRun, std::vector<std::string>{"OnClose(" + id + ")"});
  // An ended connection is no longer open, though the reaper frees it only at its next round.
  EXPECT_EQ(eval("Hyon_Get ( \"open-connections\" )"), "0");
  EXPECT_TRUE(idleUntil(
      [&] {
        eval("Hyon_Send ( " + id + " ; \"late\" )");
        return lastError() != "-3256 Connection closed";
      },
      8s));

  struct Case {
    std::string calculation;
    std::string result;
    std::string error;
  };
  const Case afterwards[] = {
      {"Hyon_Send ( " + id + " ; \"late\" )", "?", "-3256 Invalid connection ID"},
      {"Hyon_Receive ( " + id + " ; 0 )", "", "-3260 Cannot establish connection"},
      {"Hyon_Disconnect ( " + id + " )", "0", "0 No error"},
      {"Hyon_Connect ( \"127.0.0.1\" ; " + std::to_string(unusedPort()) + " ; \"\" )", "?",
       "-3260 Cannot establish connection"},
      {"Hyon_Connect ( \"127.0.0.1\" ; 7 ; \"datahandler=Missing\" )", "?",
       "-50 Data handler is not a valid script name"},
  };
  for (const Case& c : afterwards) {
    SCOPED_TRACE(c.calculation);
    EXPECT_EQ(eval(c.calculation), c.result);
    EXPECT_EQ(lastError(), c.error);
  }
}

// -1 waits the connection's timeout; any other negative timeout does not wait at all.
TEST_F(ClientFunctions, OnlyMinusOneWaitsTheConnectionsTimeout) {
  LoopbackListener listener;
  const std::string id = eval("Hyon_Connect ( \"127.0.0.1\" ; " +
                              std::to_string(listener.port()) + " ; \"timeout=2\" )");
  ASSERT_NE(id, "?") << lastError();
  PeerSocket peer = listener.accept();
  ASSERT_TRUE(peer.valid());

  const auto receive = [&](const std::string& timeout) {
    return eval("Hyon_Receive ( " + id + " ; " + timeout + " )");
  };
  for (const char* timeout : {"-2", "-5", "-1000000", "-99999999999"}) {
    SCOPED_TRACE(timeout);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(receive(timeout), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(lastError(), "0 No error");
  }

  // Both lines come in one segment: once the first is taken, the second is queued.
  ASSERT_TRUE(peer.sendAll("first\r\nsecond\r\n"));
  EXPECT_EQ(receive("5"), "first");
  EXPECT_EQ(receive("-3"), "second");

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(receive("-1"), "");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 1900ms);
  EXPECT_LT(waited, 5s);
}

TEST_F(ClientFunctions, ASendThePeerDoesNotTakeEndsWithinTheConnectionsTimeout) {
  LoopbackListener listener;
  const std::string id = eval("Hyon_Connect ( \"127.0.0.1\" ; " + std::to_string(listener.port()) +
                              " ; \"timeout=1¶closehandler=OnClose\" )");
  ASSERT_NE(id, "?") << lastError();
  PeerSocket peer = listener.accept();
  ASSERT_TRUE(peer.valid());
  // The peer never reads. It goes away after a while all the same, so that a send without a
  // deadline would end too, and late.
  std::promise<void> done;
  auto watchdog = std::async(std::launch::async, [&peer, finished = done.get_future()] {
    finished.wait_for(10s);
    peer.resetConnection();
  });
  const std::string send = "Hyon_Send ( " + id + " ; \"" + std::string(50'000, 'x') + "\" )";
  std::string result;
  std::chrono::steady_clock::duration lastCall{};
  for (int i = 0; i < 1000; ++i) {
    const auto start = std::chrono::steady_clock::now();
    result = eval(send);
    lastCall = std::chrono::steady_clock::now() - start;
    if (result != "50002") break;
  }
  done.set_value();
  watchdog.get();
  EXPECT_EQ(result, "-3256");
  EXPECT_EQ(lastError(), "-3256 Timed out while sending a message");
  EXPECT_LT(lastCall, 2500ms);
  // The connection has ended: no further send, and its close handler runs.
  EXPECT_EQ(eval("Hyon_Send ( " + id + " ; \"x\" )"), "?");
  EXPECT_EQ(lastError(), "-3256 Connection closed");
  EXPECT_TRUE(idleUntil([&] { return !scriptsRun.empty(); }));
  EXPECT_EQ(scriptsRun, std::vector<std::string>{"OnClose(" + id + ")"});
}

TEST_F(ClientFunctions, AOneShotSendThePeerDoesNotTakeEndsWithinItsTimeout) {
  LoopbackListener listener;
  // Little room on the peer's side, so that the request cannot vanish into buffers.
  const int small = 4096;
  ::setsockopt(listener.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::promise<void> done;
  auto peer = std::async(std::launch::async, [&listener, finished = done.get_future()] {
    PeerSocket accepted = listener.accept();
    finished.wait_for(15s);  // reads nothing meanwhile
  });
  // More than the buffers on the way hold. The send ends at the call's deadline; left to the
  // reaper, it would end later with another error.
  EXPECT_EQ(sendToLoopback(listener.port(), "timeout=1¶autoconvert=no",
                           std::string(6'000'000, 'x')),
            "?");
  EXPECT_EQ(lastError(), "-3256 Timed out while sending a message");
  EXPECT_EQ(eval("Hyon_Get ( \"open-connections\" )"), "0");
  done.set_value();
  peer.get();
}

TEST_F(ClientFunctions, AOneShotSendIsEndedByItsOwnDeadlineOnly) {
  // "timeout=0" leaves the send to the connection's own wait of 60 s. The peer takes nothing
  // for 5 s, far longer than the idle time of such a connection, then everything.
  LoopbackListener listener;
  const int small = 64 * 1024;
  ::setsockopt(listener.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  // More than the buffers on the way hold (the sending side's grows to 4 MiB here).
  const std::string message(std::size_t{8} * 1024 * 1024, 'x');
  auto peer = std::async(std::launch::async, [&listener] {
    PeerSocket accepted = listener.accept();
    std::this_thread::sleep_for(5s);
    return accepted.readUntilClosed(10s);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sendToLoopback(listener.port(), "timeout=0¶waitforreply=no¶autoconvert=no",
                           message),
            "0");
  EXPECT_GT(std::chrono::steady_clock::now() - start, 4500ms);
  EXPECT_EQ(lastError(), "0 No error");
  const std::string received = peer.get();
  EXPECT_EQ(received.size(), message.size() + 2);
  EXPECT_TRUE(received == message + "\r\n");
  EXPECT_EQ(eval("Hyon_Get ( \"open-connections\" )"), "0");
}

// Our own TLS layer's server side on an accepted peer, once it has read the request; null on
// failure. It sends no session tickets: no records follow the handshake but the test's.
halyon::SslPtr acceptTlsRequest(const PeerSocket& peer) {
  halyon::cOpenSSL::initOpenssl();
  const halyon::SslContextPtr context =
      halyon::cOpenSSL::createContext(halyon::cOpenSSL::TLS, true);
  if (!context ||
      !halyon::cOpenSSL::configureContext(
          context.get(), {testPki().server.certificate, testPki().server.key, ""}, true)) {
    return nullptr;
  }
  SSL_CTX_set_num_tickets(context.get(), 0);
  halyon::SslPtr ssl(SSL_new(context.get()));
  SSL_set_fd(ssl.get(), peer.fd());
  char request[64];
  if (SSL_accept(ssl.get()) != 1 || SSL_read(ssl.get(), request, sizeof request) <= 0) {
    return nullptr;
  }
  return ssl;
}

// The records that `write` makes of the TLS object, made in memory so that the test decides
// how they go out; empty when `write` fails.
std::string recordsOf(SSL* ssl, const std::function<bool(SSL*)>& write) {
  BIO* records = BIO_new(BIO_s_mem());
  SSL_set0_wbio(ssl, records);
  if (!write(ssl)) return {};
  char* bytes = nullptr;
  const long size = BIO_get_mem_data(records, &bytes);
  return std::string(bytes, static_cast<std::size_t>(size));
}

// A TLS server that takes the request and then sends only the first half of its reply's
// record, and nothing more until the client leaves.
std::future<void> serveHalfARecord(LoopbackListener& listener) {
  return std::async(std::launch::async, [&listener] {
    PeerSocket peer = listener.accept();
    if (!peer.valid()) return;
    const halyon::SslPtr ssl = acceptTlsRequest(peer);
    if (!ssl) return;
    const std::string records =
        recordsOf(ssl.get(), [](SSL* tls) { return SSL_write(tls, "PONG\r\n", 6) == 6; });
    peer.sendAll(records.substr(0, records.size() / 2));
    peer.staysQuiet(10s);
  });
}

// A TLS server that takes the request and sends its reply in records of `recordSize` bytes
// and then, with `endTls`, ends TLS (close_notify), all in one piece; its TCP stream stays
// open until the client leaves.
std::future<void> serveTlsReply(LoopbackListener& listener, std::string reply,
                                std::size_t recordSize, bool endTls) {
  return std::async(std::launch::async, [&listener, reply, recordSize, endTls] {
    PeerSocket peer = listener.accept();
    if (!peer.valid()) return;
    const halyon::SslPtr ssl = acceptTlsRequest(peer);
    if (!ssl) return;
    const std::string records = recordsOf(ssl.get(), [&](SSL* tls) {
      for (std::size_t at = 0; at < reply.size(); at += recordSize) {
        const std::size_t size = std::min(recordSize, reply.size() - at);
        if (SSL_write(tls, reply.data() + at, static_cast<int>(size)) != static_cast<int>(size)) {
          return false;
        }
      }
      return !endTls || SSL_shutdown(tls) >= 0;
    });
    peer.sendAll(records);
    peer.staysQuiet(15s);
  });
}

TEST_F(ClientFunctions, AOneShotSendOverTlsEndsAtItsTimeoutInsideAReplysRecord) {
  LoopbackListener listener;
  auto server = serveHalfARecord(listener);
  const std::string options =
      "sslversion=tls¶timeout=2¶sslauthority=" + testPki().authority.certificate;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sendToLoopback(listener.port(), options, "PING"), "?");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(lastError(), "-3259 Timed out waiting for server response");
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 4s);
  EXPECT_EQ(server.wait_for(15s), std::future_status::ready);
}

// What the TLS layer has taken in shows on the socket no more: the end of TLS that came with
// the reply, or the rest of a record that the one-shot's read of 64 KiB cut. The call answers
// at once all the same, with the whole reply.
TEST_F(ClientFunctions, AOneShotSendOverTlsAnswersOnceTheReplyIsWhole) {
  std::string straddling;
  for (int i = 0; i < 70'000 - 2; ++i) straddling += static_cast<char>('a' + i % 26);
  struct Case {
    const char* what;
    std::string reply;
    std::size_t recordSize;
    bool endTls;
    std::string expected;
  };
  const Case cases[] = {
      {"a reply the server ends TLS after", "HTTP/1.0 200 ok\r\n\r\nhello", 16'384, true,
       "HTTP/1.0 200 ok\r\rhello"},
      {"an empty reply, TLS ended", "", 16'384, true, ""},
      {"a reply whose last record the read cuts", straddling + "\r\n", 10'000, false,
       straddling + "\r"},
  };
  const std::string options =
      "sslversion=tls¶timeout=5¶sslauthority=" + testPki().authority.certificate;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackListener listener;
    auto server = serveTlsReply(listener, c.reply, c.recordSize, c.endTls);
    const auto start = std::chrono::steady_clock::now();
    const std::string got = sendToLoopback(listener.port(), options, "GET /hello.txt HTTP/1.0");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(got.size(), c.expected.size());
    EXPECT_TRUE(got == c.expected);  // not printed: the long reply would flood the log
    EXPECT_EQ(lastError(), "0 No error");
    EXPECT_EQ(server.wait_for(10s), std::future_status::ready);
  }
}

// A kept connection ends as soon as the server ends TLS, its TCP stream still open.
TEST_F(ClientFunctions, AKeptTlsConnectionEndsWhenTheServerEndsTls) {
  LoopbackListener listener;
  auto server = serveTlsReply(listener, "HTTP/1.0 200 ok\r\n\r\nhello", 16'384, true);
  const std::string id =
      eval("Hyon_Connect ( \"127.0.0.1\" ; " + std::to_string(listener.port()) + " ; " +
           quoted("sslversion=tls¶sslauthority=" + testPki().authority.certificate) + " )");
  ASSERT_NE(id, "?") << lastError();
  ASSERT_EQ(eval("Hyon_Send ( " + id + " ; \"GET /hello.txt HTTP/1.0\" )"), "25");
  const auto start = std::chrono::steady_clock::now();
  // Without a terminator a receive takes everything once the connection has ended.
  EXPECT_EQ(eval("Hyon_Receive ( " + id + " ; \"UTF-8\" ; \"\" ; 5 )"),
            "HTTP/1.0 200 ok\r\n\r\nhello");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(eval("Hyon_Send ( " + id + " ; \"more\" )"), "?");
  EXPECT_EQ(lastError(), "-3256 Connection closed");
  EXPECT_EQ(eval("Hyon_Disconnect ( " + id + " )"), "0");
  EXPECT_EQ(server.wait_for(10s), std::future_status::ready);
}

// The connect completes late, and the handshake that follows is never answered: the call ends
// at its timeout all the same, counted from its start.
TEST_F(ClientFunctions, AOneShotSendOverTlsKeepsItsDeadlineThroughALateConnect) {
  // A full accept queue leaves the connect unanswered until the first peer is taken.
  LoopbackListener full(0);
  const PeerSocket first = connectToLoopback(full.port());
  ASSERT_TRUE(first.valid());
  std::promise<void> done;
  auto server = std::async(std::launch::async, [&full, finished = done.get_future()] {
    std::this_thread::sleep_for(300ms);
    PeerSocket taken = full.accept();  // makes room; the next peer is never taken
    finished.wait_for(15s);
  });
  const std::string options =
      "sslversion=tls¶timeout=4¶sslauthority=" + testPki().authority.certificate;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sendToLoopback(full.port(), options, "hi"), "?");
  const auto took = std::chrono::steady_clock::now() - start;
  done.set_value();
  server.get();
  EXPECT_EQ(lastError(), "-3286 Invalid SSL Cerfificae");
  EXPECT_GE(took, 3900ms);
  EXPECT_LT(took, 4700ms);
  EXPECT_EQ(eval("Hyon_Get ( \"open-connections\" )"), "0");
}

TEST_F(ClientFunctions, ADataHandlerTakesEachLine) {
  LoopbackListener listener;
  onScript.push_back({"OnData", "Hyon_Send ( Get ( ScriptParameter ) ; \"got \" & "
                                "Hyon_Receive ( Get ( ScriptParameter ) ; 0 ) )"});
  const std::string id = eval("Hyon_Connect ( \"127.0.0.1\" ; " +
                              std::to_string(listener.port()) + " ; \"datahandler=OnData\" )");
  ASSERT_NE(id, "?") << lastError();
  PeerSocket peer = listener.accept();
  ASSERT_TRUE(peer.sendAll("one\r\ntwo\r\n"));
  std::string echoed;
  EXPECT_TRUE(idleUntil([&] {
    echoed += peer.readExactly(1, 10ms);
    return echoed.size() >= 18;
  }));
  EXPECT_EQ(echoed, "got one\r\ngot two\r\n");
  EXPECT_EQ(scriptsRun, (std::vector<std::string>{"OnData(" + id + ")", "OnData(" + id + ")"}));
  EXPECT_EQ(scriptResults, (std::vector<std::string>{"9", "9"}));
}

TEST_F(ClientFunctions, TheVersionComesInEveryForm) {
  eval("Hyon_Send ( \"12\" ; \"x\" )");  // leaves an error behind
  struct Case {
    const char* calculation;
    const char* version;
  };
  const Case cases[] = {
      {"Hyon_Version ( \"long\" )", "Dravel Halyon Plugin 4.0"},
      {"Hyon_Version ( \"LONG\" )", "Dravel Halyon Plugin 4.0"},
      {"Hyon_Version ( \"short\" )", "4.0"},
      {"Hyon_Version ( \"platform\" )", "Mac OS X"},
      {"Hyon_Version ( \"AUTOUPDATE\" )", "04000012"},
      {"Hyon_Version ( \"anything\" )", "4.0"},
      {"Hyon_Version ( \"\" )", "4.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.calculation);
    EXPECT_EQ(eval(c.calculation), c.version);
  }
  EXPECT_EQ(lastError(), "-3256 Invalid connection ID");
}

}  // namespace
}  // namespace halyon_testing
