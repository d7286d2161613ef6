/*
 * Tests the plug-in's TCP and UDP servers end to end over loopback. Script runners installed with
 * host.setScriptRunner record what the host was asked to run, and the test thread makes idle calls
 * so queued scripts actually run. The tests cover handler order, settings inherited by accepted
 * connections, TLS client certificates, UDP splitting, connection limits, start and stop errors,
 * teardown on stop, and plug-in shutdown. With no open handler configured, each accepted peer
 * first receives the greeting line.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net_plugin/connections/Registry.h"
#include "net_plugin/entry/Hooks.h"
#include "net_plugin/errors/ErrorCodes.h"
#include "net_plugin/servers/Server.h"
#include "servers/ServerHarness.h"
#include "support/TestCertificates.h"

namespace halyon {
namespace {

using namespace std::chrono_literals;
using halyon_testing::ClientSettings;
using halyon_testing::connectTcp;
using halyon_testing::eventually;
using halyon_testing::PeerSocket;
using halyon_testing::sendDatagram;
using halyon_testing::ServerSettings;
using halyon_testing::testPki;
using halyon_testing::text;
using halyon_testing::threadCount;
using halyon_testing::utf8;

class Servers : public halyon_testing::ServerHost {
 protected:
  // Scripts record what they saw; OnData takes one line of its connection.
  void recordScripts() {
    // The runner is called on the test thread during idle. For OnData the parameter is the
    // connection id as text, which std::stoi turns back into a number.
    host.setScriptRunner([this](const fmhost::StartedScript& script) {
      runs.push_back(script.scriptName + ":" + script.parameter);
      if (script.scriptName != "OnData" || takeNoLines) return;
      auto connection = findConnection(std::stoi(script.parameter));
      ASSERT_TRUE(connection);
      fmx::Text line;
      // When receiveData returns a negative result, no "line:" entry is added, so the run shows
      // the OnData entry alone.
      if (connection->receiveData(line, text(""), false, -1, 0) >= 0) {
        runs.push_back("line:" + utf8(line));
      }
    });
  }

  // Entries appear in the order the host ran the scripts.
  std::vector<std::string> runs;
  // When true, OnData is still recorded but its line is left unread on the connection.
  bool takeNoLines = false;
};

TEST_F(Servers, ATcpServerRunsOpenDataAndCloseHandlers) {
  recordScripts();
  ServerSettings settings;
  settings.openHandler = "OnOpen";
  settings.dataHandler = "OnData";
  settings.closeHandler = "OnClose";
  const int serverId = startTcp(settings);
  ASSERT_GT(serverId, 0);
  const int port = portOf(serverId);
  ASSERT_GT(port, 0);

  PeerSocket peer = connectTcp("127.0.0.1", port);
  ASSERT_TRUE(peer.valid());
  ASSERT_TRUE(peer.sendAll("one\r\ntwo\r\n"));
  // Five entries mean both lines have been handled (OnOpen, then OnData and line twice), so
  // closing afterwards makes OnClose the last entry.
  ASSERT_TRUE(idleUntil([&] { return runs.size() >= 5; }));
  peer.close();
  ASSERT_TRUE(idleUntil([&] { return runs.size() >= 6; }));

  ASSERT_EQ(runs[0].rfind("OnOpen:", 0), 0u);
  // Skips the 7 characters of "OnOpen:" to get the connection id.
  const std::string id = runs[0].substr(7);
  EXPECT_EQ(runs, (std::vector<std::string>{"OnOpen:" + id, "OnData:" + id, "line:one",
                                            "OnData:" + id, "line:two", "OnClose:" + id}));
  // Each accepted connection gets its own id, distinct from the server's.
  EXPECT_NE(id, std::to_string(serverId));
  // With an open handler there is no greeting.
  EXPECT_EQ(peer.readUntilClosed(100ms), "");
}

TEST_F(Servers, AcceptedConnectionsInheritTheServersSettings) {
  ServerSettings settings;
  settings.terminator = "|";
  settings.encoding = 3;
  const int serverId = startTcp(settings);
  ASSERT_GT(serverId, 0);
  PeerSocket peer = connectTcp("127.0.0.1", portOf(serverId));
  ASSERT_TRUE(peer.valid());
  std::shared_ptr<Connection> connection;
  // The connection is registered by the server's own thread, so the test polls the registry until
  // it appears.
  ASSERT_TRUE(eventually([&] {
    const auto all = connectionsSnapshot();
    if (!all.empty()) connection = all.front();
    return connection != nullptr;
  }));
  EXPECT_EQ(connection->serverId, serverId);
  EXPECT_TRUE(connection->defaultServer);
  EXPECT_EQ(connection->encoding, 3);
  EXPECT_EQ(utf8(connection->terminator), "|");
  EXPECT_EQ(utf8(connection->fileName), "Sol");
  EXPECT_EQ(ntohs(connection->localAddress.sin_port), portOf(serverId));
  EXPECT_EQ(connection->timeout, 60);
  EXPECT_EQ(connection->idle, 600);
  // The greeting uses the inherited terminator.
  EXPECT_EQ(peer.readExactly(18, 5s), "Welcome to Halyon|");
  EXPECT_EQ(findServer(serverId)->countConn(), 1);
}

TEST_F(Servers, ATlsServerWithAnAuthorityTakesOnlyPeersWithItsClientCertificate) {
  recordScripts();
  const auto& pki = testPki();
  ServerSettings settings;
  settings.tls = true;
  settings.certificates = {pki.server.certificate, pki.server.key, pki.authority.certificate};
  settings.openHandler = "OnOpen";
  settings.dataHandler = "OnData";
  const int serverId = startTcp(settings);
  ASSERT_GT(serverId, 0);
  const int port = portOf(serverId);

  // No client certificate: the handshake fails on the server's side and no handler hears of it.
  ClientSettings anonymous;
  anonymous.tls = true;
  anonymous.certificates.authority = pki.authority.certificate;
  // A refused peer may fail in open or only later. Either result is accepted, as long as a read on
  // it ends with kErrFinished.
  auto refused = open(port, anonymous);
  if (refused) {
    fmx::Text nothing;
    EXPECT_EQ(refused->receiveData(nothing, text(""), false, -1, 8), kErrFinished);
  }

  ClientSettings client = anonymous;
  client.certificates.certificate = pki.client.certificate;
  client.certificates.key = pki.client.key;
  auto accepted = open(port, client);
  ASSERT_TRUE(accepted);
  EXPECT_GT(accepted->sendData(text("over tls"), text(""), false, -1), 0);
  // Exactly three entries (OnOpen, OnData, line) show that the refused peer started no handler.
  ASSERT_TRUE(idleUntil([&] { return runs.size() >= 3; }));
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].rfind("OnOpen:", 0), 0u);
  EXPECT_EQ(runs[2], "line:over tls");
  // The refused peer's connection finishes and is reaped; the accepted one stays.
  EXPECT_TRUE(eventually([&] { return findServer(serverId)->countConn() == 1; }, 8s));
}

TEST_F(Servers, ATlsServerWhoseKeyDoesNotLoadDoesNotStart) {
  const auto& pki = testPki();
  ServerSettings settings;
  settings.tls = true;
  settings.certificates = {pki.server.certificate, "not a key", ""};
  // An unloadable key is reported at start as kErrTlsHandshake, and no server is created.
  EXPECT_EQ(startTcp(settings), kErrTlsHandshake);
}

// Table driven: each case starts a fresh UDP server and sends one datagram. A trailing piece
// without a terminator is still handed on, and "\r\n" alone gives one empty piece. With encoding
// 2, the bytes 01 0D 0A FF split at CR LF into "01" and "ff".
TEST_F(Servers, AUdpServerHandsEachPieceToItsDataHandlerInOrder) {
  const struct {
    const char* what;
    int encoding;
    const char* terminator;
    std::string datagram;
    std::vector<std::string> pieces;
  } cases[] = {
      {"three pieces", 1, "", "a\r\nb\r\nc", {"a", "b", "c"}},
      {"only a terminator", 1, "", "\r\n", {""}},
      {"an empty piece between terminators", 1, "", "a\r\n\r\nb\r\n", {"a", "", "b"}},
      {"a given terminator", 1, "|", "x|y", {"x", "y"}},
      {"hex: split at the terminator's bytes, as a connection's lines are", 2, "",
       std::string("\x01\x0d\x0a\xff", 4), {"01", "ff"}},
  };
  std::vector<std::string> parameters;
  // For UDP the script parameter is the piece itself, not a connection id.
  host.setScriptRunner(
      [&](const fmhost::StartedScript& script) { parameters.push_back(script.parameter); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    parameters.clear();
    ServerSettings settings;
    settings.encoding = c.encoding;
    settings.terminator = c.terminator;
    settings.dataHandler = "OnData";
    const int serverId = startUdp(settings);
    ASSERT_GT(serverId, 0);
    ASSERT_TRUE(sendDatagram(portOf(serverId), c.datagram));
    EXPECT_TRUE(idleUntil([&] { return parameters.size() >= c.pieces.size(); }));
    // Nothing beyond the expected pieces arrives.
    for (int i = 0; i < 5; ++i) idle();
    EXPECT_EQ(parameters, c.pieces);
    // Stopping frees the server before the next case starts another.
    EXPECT_EQ(stopServer(serverId), 0);
  }
}

TEST_F(Servers, AUdpServerPrintsTheSender) {
  ServerSettings settings;
  settings.dataHandler = "OnData";
  const int serverId = startUdp(settings);
  ASSERT_GT(serverId, 0);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(sendDatagram(portOf(serverId), "ping"));
  const bool handled = idleUntil([&] { return !host.startedScripts().empty(); });
  // The captured output is collected before the assertion, so a failed wait does not leave stdout
  // captured.
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(handled);
  EXPECT_EQ(printed.rfind("host 127.0.0.1:", 0), 0u) << printed;
}

TEST_F(Servers, AFullServerClosesTheNextPeerAtOnce) {
  const int serverId = startTcp(ServerSettings{});
  ASSERT_GT(serverId, 0);
  // The limit is lowered after start; the greetings below confirm that both peers were accepted
  // before the third connects.
  findServer(serverId)->maxConnections = 2;
  const int port = portOf(serverId);
  PeerSocket first = connectTcp("127.0.0.1", port);
  PeerSocket second = connectTcp("127.0.0.1", port);
  EXPECT_EQ(first.readExactly(19, 5s), "Welcome to Halyon\r\n");
  EXPECT_EQ(second.readExactly(19, 5s), "Welcome to Halyon\r\n");
  PeerSocket third = connectTcp("127.0.0.1", port);
  ASSERT_TRUE(third.valid());
  // The third connect succeeds at the TCP level, but the server closes it without a greeting and
  // does not count it.
  EXPECT_EQ(third.readUntilClosed(5s), "");
  EXPECT_EQ(findServer(serverId)->countConn(), 2);
}

TEST_F(Servers, StartAndStopFailures) {
  const int serverId = startTcp(ServerSettings{});
  ASSERT_GT(serverId, 0);
  const int tcpPort = portOf(serverId);
  EXPECT_EQ(startTcp(ServerSettings{}, tcpPort), kErrAddressInUse);
  // Port 70000 is outside the 16-bit range, and start still reports it as kErrAddressInUse.
  EXPECT_EQ(startTcp(ServerSettings{}, 70000), kErrAddressInUse);
  const int udpId = startUdp(ServerSettings{});
  ASSERT_GT(udpId, 0);
  EXPECT_EQ(startUdp(ServerSettings{}, portOf(udpId)), kErrAddressInUse);
  // Passing 3 where the other UDP starts pass kUdpUnicast yields kErrUdpSocketType.
  EXPECT_EQ(start_server_udp(0, text("Sol"), text(""), false, text(""), text(""), text(""), 1,
                             text(""), 3, ""),
            kErrUdpSocketType);
  EXPECT_EQ(stopServer(serverId + 1000), kErrInvalidServerId);
  EXPECT_EQ(stopServer(serverId), 0);
  // A second stop of the same id fails, because the first removed it.
  EXPECT_EQ(stopServer(serverId), kErrInvalidServerId);
  EXPECT_EQ(findServer(serverId), nullptr);
  // The port is free again.
  EXPECT_GT(startTcp(ServerSettings{}, tcpPort), 0);
}

TEST_F(Servers, StoppingEndsTheServersConnectionsAndTheReaperFreesThem) {
  recordScripts();
  ServerSettings settings;
  settings.closeHandler = "OnClose";
  const int serverId = startTcp(settings);
  ASSERT_GT(serverId, 0);
  const int port = portOf(serverId);
  PeerSocket first = connectTcp("127.0.0.1", port);
  PeerSocket second = connectTcp("127.0.0.1", port);
  ASSERT_EQ(first.readExactly(19, 5s), "Welcome to Halyon\r\n");
  ASSERT_EQ(second.readExactly(19, 5s), "Welcome to Halyon\r\n");
  const auto connections = connectionsSnapshot();
  ASSERT_EQ(connections.size(), 2u);

  ASSERT_EQ(stopServer(serverId), 0);
  // Stop marks the connections not ready at once, before their sockets are seen closed.
  for (const auto& connection : connections) EXPECT_FALSE(connection->isReady());
  EXPECT_EQ(first.readUntilClosed(2s), "");
  EXPECT_EQ(second.readUntilClosed(2s), "");
  // Closed at once: no descriptor, no thread; the records wait for their close handlers.
  EXPECT_TRUE(eventually([&] {
    return std::all_of(connections.begin(), connections.end(),
                       [](const auto& connection) { return connection->stream.socket() < 0; });
  }));
  // The records stay registered until their close handlers have run through idle calls.
  EXPECT_EQ(connectionsSnapshot().size(), 2u);
  EXPECT_TRUE(idleUntil([&] { return runs.size() == 2; }));
  for (const auto& run : runs) EXPECT_EQ(run.rfind("OnClose:", 0), 0u);
  const auto handled = std::chrono::steady_clock::now();
  EXPECT_TRUE(idleUntil([&] { return connectionsSnapshot().empty(); }, 8s));
  // After the handlers have run, the reaper must remove the records within 4 s.
  EXPECT_LT(std::chrono::steady_clock::now() - handled, 4s);
}

TEST_F(Servers, ADataHandlerStopsItsOwnServerWithoutDeadlock) {
  for (const bool udp : {false, true}) {
    SCOPED_TRACE(udp ? "UDP" : "TCP");
    ServerSettings settings;
    settings.dataHandler = "OnData";
    const int serverId = udp ? startUdp(settings) : startTcp(settings);
    ASSERT_GT(serverId, 0);
    std::chrono::steady_clock::duration stopTook{};
    // 1 acts as "not yet called", so the wait below ends once the handler has stored any result.
    int stopResult = 1;
    // The handler runs inside idle on the test thread, so stopServer is called from within script
    // handling.
    host.setScriptRunner([&](const fmhost::StartedScript&) {
      const auto start = std::chrono::steady_clock::now();
      stopResult = stopServer(serverId);
      stopTook = std::chrono::steady_clock::now() - start;
    });
    const std::size_t startedBefore = host.startedScripts().size();
    PeerSocket peer;
    if (udp) {
      // The datagram holds two pieces. Only "stop" should reach a script, because its server stops
      // before "more" is handed on.
      ASSERT_TRUE(sendDatagram(portOf(serverId), "stop\r\nmore"));
    } else {
      peer = connectTcp("127.0.0.1", portOf(serverId));
      ASSERT_TRUE(peer.sendAll("stop\r\n"));
    }
    ASSERT_TRUE(idleUntil([&] { return stopResult != 1; }));
    EXPECT_EQ(stopResult, 0);
    EXPECT_LT(stopTook, 2s);
    EXPECT_EQ(findServer(serverId), nullptr);
    // The rest of the datagram is not handed on once its server stopped.
    for (int i = 0; i < 5; ++i) idle();
    EXPECT_EQ(host.startedScripts().size(), startedBefore + 1);
    if (!udp) {
      EXPECT_TRUE(eventually([&] { return connectionsSnapshot().empty(); }, 8s));
    }
    // The runner captures this iteration's locals, so it is cleared before they go out of scope.
    host.setScriptRunner(nullptr);
  }
}

TEST_F(Servers, AConnectionOutlivesItsServer) {
  const auto& pki = testPki();
  ServerSettings settings;
  settings.tls = true;
  // TLS without an authority; the silent peer below never sends a ClientHello.
  settings.certificates = {pki.server.certificate, pki.server.key, ""};
  const int serverId = startTcp(settings);
  ASSERT_GT(serverId, 0);
  // A peer that never starts its handshake keeps the server's side waiting in it.
  PeerSocket silent = connectTcp("127.0.0.1", portOf(serverId));
  ASSERT_TRUE(silent.valid());
  ASSERT_TRUE(eventually([] { return connectionsSnapshot().size() == 1; }));
  const auto connection = connectionsSnapshot().front();
  EXPECT_EQ(stopServer(serverId), 0);
  EXPECT_EQ(findServer(serverId), nullptr);
  EXPECT_EQ(silent.readUntilClosed(5s), "");
  EXPECT_FALSE(connection->isReady());
  EXPECT_TRUE(eventually([] { return connectionsSnapshot().empty(); }, 8s));
  // No handlers were configured, so nothing reached the host.
  EXPECT_TRUE(host.startedScripts().empty());
}

TEST_F(Servers, ShutdownWithServersAndConnectionsOpenLeavesNoThread) {
  // Stopping first lets the plug-in's own Startup and Shutdown run the whole cycle; the baseline
  // thread count is taken with nothing running.
  stopPlugin();
  const int threadsBefore = threadCount();
  // The plug-in's own start-up and shutdown.
  ASSERT_TRUE(Startup(fmx::kHostTypeClient));

  ServerSettings handlers;
  handlers.dataHandler = "OnData";
  handlers.closeHandler = "OnClose";
  const int tcpId = startTcp(handlers);
  const int commandsId = startTcp(ServerSettings{});
  const int udpId = startUdp(handlers);
  ASSERT_GT(tcpId, 0);
  ASSERT_GT(commandsId, 0);
  ASSERT_GT(udpId, 0);
  PeerSocket withHandler = connectTcp("127.0.0.1", portOf(tcpId));
  // A data handler that waits for an idle call that never comes.
  ASSERT_TRUE(withHandler.sendAll("waiting\r\n"));
  PeerSocket commander = connectTcp("127.0.0.1", portOf(commandsId));
  ASSERT_EQ(commander.readExactly(19, 5s), "Welcome to Halyon\r\n");
  // A command that waits for the host.
  ASSERT_TRUE(commander.sendAll("EVAL 1+2\r\n"));
  ASSERT_TRUE(sendDatagram(portOf(udpId), "waiting"));
  // Waits until work is stuck: at least two scripts scheduled and one host task pending. No idle
  // call is made, so none of it can finish.
  ASSERT_TRUE(eventually([] { return scheduledScriptCount() >= 2 && hostTaskCount() == 1; }));

  const auto start = std::chrono::steady_clock::now();
  Shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // The pending EVAL command is answered with ERROR when the plug-in shuts down.
  EXPECT_EQ(commander.readUntilClosed(2s), "ERROR\r\n");
  EXPECT_EQ(findServer(tcpId), nullptr);
  EXPECT_EQ(findServer(udpId), nullptr);
  EXPECT_TRUE(connectionsSnapshot().empty());
  EXPECT_EQ(threadCount(), threadsBefore);
  // No idle call ran, so no scheduled script reached the host.
  EXPECT_TRUE(host.startedScripts().empty());
}

}  // namespace
}  // namespace halyon
