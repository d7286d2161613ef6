// Hyon_StartServer, Hyon_StopServer, Hyon_Get, Hyon_Set and UDP sends through the stand-in
// host, against real sockets on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PluginSession.h"
#include "support/Loopback.h"

namespace halyon_testing {
namespace {

using namespace std::chrono_literals;

sockaddr_in loopbackAddress(int port, const char* address = "127.0.0.1") {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, address, &peer.sin_addr);
  return peer;
}

// A datagram socket bound to a loopback port.
class DatagramSocket {
 public:
  explicit DatagramSocket(int port = 0) : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = loopbackAddress(port, "0.0.0.0");
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
        << "bind: errno " << errno;
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~DatagramSocket() { ::close(fd_); }
  int port() const { return port_; }
  void sendTo(int port, const std::string& bytes) {
    const sockaddr_in address = loopbackAddress(port);
    ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address),
             sizeof address);
  }
  std::optional<std::string> receive(int timeoutMs = 3000) {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, timeoutMs) != 1) return std::nullopt;
    char buffer[2048];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
  }

 private:
  int fd_;
  int port_ = 0;
};

class ServerFunctions : public PluginSession {
 protected:
  ServerFunctions() : PluginSession(HALYON_FMX_PATH) {}

  std::string startServer(int port, const std::string& options) {
    return eval("Hyon_StartServer ( " + std::to_string(port) + " ; " + quoted(options) + " )");
  }
};

TEST_F(ServerFunctions, ATcpServerRunsItsHandlersAndStops) {
  const int port = unusedPort();
  onScript.push_back({"OnData", "Hyon_Send ( Get ( ScriptParameter ) ; \"re: \" & "
                                "Hyon_Receive ( Get ( ScriptParameter ) ; 0 ) )"});
  const std::string server =
      startServer(port, "openhandler=OnOpen¶datahandler=OnData¶closehandler=OnClose");
  ASSERT_NE(server, "?") << lastError();
  EXPECT_EQ(startServer(port, ""), "?");
  EXPECT_EQ(lastError(), "-3247 Address already in use");

  PeerSocket client = connectToLoopback(port);
  ASSERT_TRUE(client.valid());
  ASSERT_TRUE(client.sendAll("hi\r\n"));
  std::string answer;
  EXPECT_TRUE(idleUntil([&] {
    answer += client.readExactly(1, 10ms);
    return answer.size() >= 8;
  }));
  EXPECT_EQ(answer, "re: hi\r\n");
  ASSERT_GE(scriptsRun.size(), 2u);
  const std::string id = scriptsRun[0].substr(7, scriptsRun[0].size() - 8);
  EXPECT_EQ(scriptsRun[0], "OnOpen(" + id + ")");
  EXPECT_EQ(scriptsRun[1], "OnData(" + id + ")");

  EXPECT_EQ(eval("Hyon_Get ( \"open-connections\" ; " + server + " )"), "1");
  EXPECT_EQ(eval("Hyon_Get ( \"remote-ip\" ; " + id + " )"), "127.0.0.1");
  EXPECT_EQ(eval("Hyon_Get ( \"local-port\" ; " + id + " )"), std::to_string(port));

  EXPECT_EQ(eval("Hyon_StopServer ( " + server + " )"), "0");
  EXPECT_EQ(client.readUntilClosed(5s), "");
  EXPECT_TRUE(idleUntil([&] { return scriptsRun.back() == "OnClose(" + id + ")"; }));
  EXPECT_EQ(eval("Hyon_StopServer ( " + server + " )"), "?");
  EXPECT_EQ(lastError(), "-3218 Invalid server ID");
  EXPECT_EQ(startServer(port, "protocol=dicom"), "?");
  EXPECT_EQ(lastError(), "-2 This function can be run only on a FM server");
}

// Peers that each send a line longer than the queue (5 MiB) and leave. A data handler is
// started for such a queue and takes it in pieces; a connection driven by the commands ends.
// Either way every connection ends, its close handler runs, and its threads are gone.
TEST_F(ServerFunctions, LinesLongerThanTheQueueAreTakenByTheDataHandlerOrEndTheConnection) {
  constexpr std::size_t kQueue = std::size_t{5} * 1024 * 1024;
  constexpr int kPeers = 3;
  constexpr int kConnections = 2 * kPeers;  // both servers'
  const int threadsBefore = threadCount();
  onScript.push_back({"OnData",
                      "Get ( ScriptParameter ) & \":\" & "
                      "Hyon_Receive ( Get ( ScriptParameter ) ; 0 )"});
  const int handledPort = unusedPort();
  const std::string handled = startServer(handledPort, "datahandler=OnData¶closehandler=OnClose");
  ASSERT_NE(handled, "?") << lastError();
  const int commandsPort = unusedPort();
  const std::string commands = startServer(commandsPort, "closehandler=OnClose");
  ASSERT_NE(commands, "?") << lastError();

  // The first peer of each server sends a line first, so the long one starts after a take.
  std::vector<std::string> sent;
  sent.reserve(kConnections);  // the senders hold on to their lines
  std::vector<std::future<std::string>> answers;
  for (const int port : {handledPort, commandsPort}) {
    for (int i = 0; i < kPeers; ++i) {
      sent.push_back((i == 0 ? "hi\r\n" : "") +
                     std::string(6'000'000, static_cast<char>('a' + sent.size())));
      answers.push_back(std::async(std::launch::async, [port, &bytes = sent.back()] {
        PeerSocket peer = connectToLoopback(port);
        if (!peer.valid() || !peer.sendAll(bytes)) return std::string("not sent");
        ::shutdown(peer.fd(), SHUT_WR);
        return peer.readUntilClosed(60s);
      }));
    }
  }
  const auto closes = [&] {
    return std::count_if(scriptsRun.begin(), scriptsRun.end(),
                         [](const std::string& run) { return run.rfind("OnClose(", 0) == 0; });
  };
  EXPECT_TRUE(idleUntil([&] { return closes() == kConnections; }, 60s)) << closes();
  EXPECT_TRUE(idleUntil([&] { return eval("Hyon_Get ( \"open-connections\" )") == "0"; }, 10s));

  // Each peer saw the greeting (the command line "hi" got its ERROR) and then the end.
  for (int i = 0; i < kConnections; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(answers[i].wait_for(10s), std::future_status::ready);
    EXPECT_EQ(answers[i].get(),
              i == kPeers ? "Welcome to Halyon\r\nERROR\r\n" : "Welcome to Halyon\r\n");
  }
  // The data handler took every byte, in pieces no longer than the queue.
  std::map<std::string, std::string> taken;
  for (const std::string& result : scriptResults) {
    const std::size_t colon = result.find(':');
    ASSERT_NE(colon, std::string::npos);
    EXPECT_LE(result.size() - colon - 1, kQueue);
    taken[result.substr(0, colon)] += result.substr(colon + 1);
  }
  std::vector<std::string> takenLines;
  takenLines.reserve(taken.size());
  for (const auto& [id, bytes] : taken) takenLines.push_back(bytes);
  std::sort(takenLines.begin(), takenLines.end());
  std::vector<std::string> expected(sent.begin(), sent.begin() + kPeers);
  expected[0].replace(0, 4, "hi");
  std::sort(expected.begin(), expected.end());
  EXPECT_TRUE(takenLines == expected);

  EXPECT_EQ(eval("Hyon_StopServer ( " + handled + " )"), "0");
  EXPECT_EQ(eval("Hyon_StopServer ( " + commands + " )"), "0");
  EXPECT_TRUE(eventually([&] { return threadCount() == threadsBefore; }));
}

TEST_F(ServerFunctions, TheMaximumOfConnectionsIsKept) {
  const int port = unusedPort();
  const std::string server = startServer(port, "");
  ASSERT_NE(server, "?") << lastError();
  EXPECT_EQ(eval("Hyon_Set ( \"max-connections\" ; " + server + " ; 1 )"), "0");
  EXPECT_EQ(eval("Hyon_Get ( \"max-connections\" ; " + server + " )"), "1");

  PeerSocket first = connectToLoopback(port);
  EXPECT_EQ(first.readExactly(19), "Welcome to Halyon\r\n");
  PeerSocket second = connectToLoopback(port);
  ASSERT_TRUE(second.valid());
  EXPECT_EQ(second.readUntilClosed(5s), "");  // accepted and closed at once
  EXPECT_EQ(eval("Hyon_Get ( \"open-connections\" ; " + server + " )"), "1");
  EXPECT_EQ(eval("Hyon_StopServer ( " + server + " )"), "0");
}

// A peer that has left takes no place: with a maximum of one, each peer after the other is
// greeted as soon as the one before it has gone, and the counts come back to 0 at once.
TEST_F(ServerFunctions, OnlyOpenConnectionsCount) {
  const int port = unusedPort();
  const std::string server = startServer(port, "");
  ASSERT_NE(server, "?") << lastError();
  ASSERT_EQ(eval("Hyon_Set ( \"max-connections\" ; " + server + " ; 1 )"), "0");
  const std::string greeting = "Welcome to Halyon\r\n";

  // A peer that comes while the one before is still ending may be refused; it tries again.
  const auto greetedPeer = [&](std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      PeerSocket peer = connectToLoopback(port);
      if (peer.valid() && peer.readExactly(greeting.size(), 2s) == greeting) return peer;
      if (std::chrono::steady_clock::now() > deadline) return PeerSocket();
      std::this_thread::sleep_for(20ms);
    }
  };
  PeerSocket held = greetedPeer(2s);
  ASSERT_TRUE(held.valid());
  EXPECT_EQ(eval("Hyon_Get ( \"open-connections\" ; " + server + " )"), "1");
  EXPECT_EQ(eval("Hyon_Get ( \"open-connections\" )"), "1");
  held.close();
  for (int peer = 0; peer < 6; ++peer) {
    // Well short of the reaper's round, which would otherwise make the place free.
    EXPECT_TRUE(greetedPeer(1s).valid()) << "peer " << peer << " refused";
  }
  const auto noneOpen = [&] {
    return eval("Hyon_Get ( \"open-connections\" ; " + server + " )") == "0" &&
           eval("Hyon_Get ( \"open-connections\" )") == "0";
  };
  EXPECT_TRUE(eventually(noneOpen, 1s));
  EXPECT_EQ(eval("Hyon_StopServer ( " + server + " )"), "0");
}

// A port is refused by its value as the host gave it: one past 32 bits is refused as one just
// past 65535 is, and reaches no port that its lower bits would name.
TEST_F(ServerFunctions, PortsBeyondThirtyTwoBitsAreRefusedAsOutOfRange) {
  LoopbackListener listener;
  DatagramSocket receiver;
  const long free = unusedPort();
  const long wrap = 4294967296L;
  struct Case {
    const char* what;
    std::string (*call)(long port);
    long port;
  };
  const Case cases[] = {
      {"a TCP server",
       [](long p) { return "Hyon_StartServer ( " + std::to_string(p) + " ; \"\" )"; }, free},
      {"a TCP server given the port as text",
       [](long p) { return "Hyon_StartServer ( \"" + std::to_string(p) + "\" ; \"\" )"; }, free},
      {"a server on a port the system picks",
       [](long p) { return "Hyon_StartServer ( " + std::to_string(p) + " ; \"\" )"; }, 0},
      {"a UDP server",
       [](long p) { return "Hyon_StartServer ( " + std::to_string(p) + " ; \"protocol=udp\" )"; },
       free},
      {"a connection", [](long p) {
         return "Hyon_Connect ( \"127.0.0.1\" ; " + std::to_string(p) + " ; \"\" )";
       },
       listener.port()},
      {"a one-shot TCP send", [](long p) {
         return "Hyon_Send ( \"127.0.0.1\" ; " + std::to_string(p) +
                " ; \"waitforreply=no\" ; \"HELLO\" )";
       },
       listener.port()},
      {"a UDP send", [](long p) {
         return "Hyon_Send ( \"127.0.0.1\" ; " + std::to_string(p) +
                " ; \"protocol=udp\" ; \"HELLO\" )";
       },
       receiver.port()},
  };
  for (const Case& c : cases) {
    for (const long port : {wrap + c.port, c.port - wrap}) {
      SCOPED_TRACE(std::string(c.what) + " on port " + std::to_string(port));
      const std::string result = eval(c.call(port));
      const std::string error = lastError();
      EXPECT_EQ(result, "?");
      eval(c.call(65536 + c.port));
      EXPECT_EQ(error, lastError()) << "refused otherwise than a port past 65535";
      if (result != "?") eval("Hyon_StopServer ( " + result + " )");
    }
  }
  // Nothing reached the ports the lower 32 bits name.
  EXPECT_FALSE(listener.accept(300ms).valid());
  EXPECT_EQ(receiver.receive(300), std::nullopt);
  EXPECT_FALSE(connectToLoopback(static_cast<int>(free)).valid());
}

TEST_F(ServerFunctions, AUdpServerHandsOnEachPiece) {
  DatagramSocket probe;
  // A port that was free a moment ago.
  int udpPort = 0;
  {
    DatagramSocket free;
    udpPort = free.port();
  }
  const std::string id = startServer(udpPort, "protocol=udp¶datahandler=OnData");
  ASSERT_NE(id, "?") << lastError();
  EXPECT_EQ(eval("Hyon_Get ( \"protocol\" ; " + id + " )"), "UDP");
  probe.sendTo(udpPort, "a\r\nb\r\nc");
  EXPECT_TRUE(idleUntil([&] { return scriptsRun.size() >= 3; }));
  EXPECT_EQ(scriptsRun, (std::vector<std::string>{"OnData(a)", "OnData(b)", "OnData(c)"}));
  EXPECT_EQ(eval("Hyon_StopServer ( " + id + " )"), "0");
}

// UDP datagrams split where the terminator's bytes start a character, each piece then decoded;
// a marker datagram after each shows that no further piece came.
TEST_F(ServerFunctions, AUdpDatagramSplitsAtItsTerminatorsBytes) {
  struct Case {
    const char* what;
    std::string options;
    std::string terminator;  // given to Hyon_StartServer when not empty
    std::string datagram;
    std::string marker;  // a datagram of its own after it
    std::vector<std::string> pieces;  // the data handler's parameters, the marker's included
  };
  const Case cases[] = {
      {"hex, the default terminator", "encoding=hex", "", "ab\r\ncd", "\xEE",
       {"OnData(6162)", "OnData(6364)", "OnData(ee)"}},
      {"hex, a given terminator", "encoding=hex", "0d0a", std::string("\x00\xD0\xA0\x01", 4),
       "\xEE", {"OnData(00d0a001)", "OnData(ee)"}},
      {"hex, a trailing terminator", "encoding=hex", "0D0A", "ab\r\n", "\xEE",
       {"OnData(6162)", "OnData(ee)"}},
      {"UTF-16LE, | across two characters", "encoding=utf-16le", "|",
       std::string("\x21\x7C\x00\x4E|\x00Z\x00", 8), std::string("E\x00", 2),
       {"OnData(\u7C21\u4E00)", "OnData(Z)", "OnData(E)"}},
      {"UTF-16BE, CR LF across two characters", "encoding=utf-16be", "",
       std::string("\x01\x00\x0D\x00\x0A\x01\x00\r\x00\n\x00Z", 12), std::string("\x00" "E", 2),
       {"OnData(\u0100\u0D00\u0A01)", "OnData(Z)", "OnData(E)"}},
      {"UTF-8, an empty piece between two terminators", "encoding=utf-8", "", "a\r\n\r\nb\r\n", "E",
       {"OnData(a)", "OnData()", "OnData(b)", "OnData(E)"}},
  };
  DatagramSocket probe;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scriptsRun.clear();
    int udpPort = 0;
    {
      DatagramSocket free;
      udpPort = free.port();
    }
    std::string start = "Hyon_StartServer ( " + std::to_string(udpPort) + " ; " +
                        quoted("protocol=udp¶datahandler=OnData¶" + c.options);
    if (!c.terminator.empty()) start += " ; " + quoted(c.terminator);
    const std::string id = eval(start + " )");
    ASSERT_NE(id, "?") << lastError();
    probe.sendTo(udpPort, c.datagram);
    probe.sendTo(udpPort, c.marker);
    EXPECT_TRUE(idleUntil([&] { return scriptsRun.size() >= c.pieces.size(); }));
    EXPECT_EQ(scriptsRun, c.pieces);
    EXPECT_EQ(eval("Hyon_StopServer ( " + id + " )"), "0");
  }
}

// A terminator the encoding cannot carry (not hex digits in Hex, a character outside ASCII in
// ASCII) ends lines at the encoding's default terminator, alike in a TCP server's connection and
// in a UDP server's datagram: never at the "?" that ASCII would send for it, and not nowhere.
TEST_F(ServerFunctions, ATerminatorTheEncodingCannotCarryEndsLinesAlikeOverTcpAndUdp) {
  struct Case {
    const char* encoding;
    std::string terminator;
    std::string bytes;
    std::string marker;  // a datagram of its own after the UDP server's
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"hex", "|", "ab\r\nc|d\r\n", "\xEE", {"6162", "637c64", "ee"}},
      {"ascii", "\u20AC", "a?b\r\nc\r\n", "E", {"a?b", "c", "E"}},
      {"ascii", "\u00E9|", "a?|b\r\nc\r\n", "E", {"a?|b", "c", "E"}},
  };
  DatagramSocket probe;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.encoding) + " terminated by " + c.terminator);
    const std::string options = std::string("datahandler=OnData¶encoding=") + c.encoding;
    const std::vector<std::string> lines(c.lines.begin(), c.lines.end() - 1);

    onScript.clear();
    scriptsRun.clear();
    int udpPort = 0;
    {
      DatagramSocket free;
      udpPort = free.port();
    }
    const std::string udp =
        eval("Hyon_StartServer ( " + std::to_string(udpPort) + " ; " +
             quoted("protocol=udp¶" + options) + " ; " + quoted(c.terminator) + " )");
    ASSERT_NE(udp, "?") << lastError();
    probe.sendTo(udpPort, c.bytes);
    probe.sendTo(udpPort, c.marker);
    EXPECT_TRUE(idleUntil([&] { return scriptsRun.size() >= c.lines.size(); }));
    std::vector<std::string> expectedRuns;
    for (const std::string& line : c.lines) expectedRuns.push_back("OnData(" + line + ")");
    EXPECT_EQ(scriptsRun, expectedRuns);
    EXPECT_EQ(eval("Hyon_StopServer ( " + udp + " )"), "0");

    onScript.push_back({"OnData", "Hyon_Receive ( Get ( ScriptParameter ) ; 0 )"});
    scriptResults.clear();
    const int tcpPort = unusedPort();
    const std::string tcp = eval("Hyon_StartServer ( " + std::to_string(tcpPort) + " ; " +
                                 quoted(options) + " ; " + quoted(c.terminator) + " )");
    ASSERT_NE(tcp, "?") << lastError();
    PeerSocket client = connectToLoopback(tcpPort);
    ASSERT_TRUE(client.valid());
    ASSERT_TRUE(client.sendAll(c.bytes));
    // The end shows what no terminator ended as one more line.
    ::shutdown(client.fd(), SHUT_WR);
    EXPECT_TRUE(idleUntil([&] { return scriptResults.size() >= lines.size(); }));
    // A moment for a further line that should not be there.
    idleUntil([] { return false; }, 300ms);
    EXPECT_EQ(scriptResults, lines);
    EXPECT_EQ(eval("Hyon_StopServer ( " + tcp + " )"), "0");
  }
}

// A UTF-16 datagram of an odd number of bytes (one that the 1,023-byte cut split among them) is
// dropped whole, in each of the three forms; the marker after it arrives alone.
TEST_F(ServerFunctions, AnOddUtf16DatagramIsDroppedWhole) {
  DatagramSocket probe;
  for (const char* encoding : {"utf-16", "utf-16be", "utf-16le"}) {
    SCOPED_TRACE(encoding);
    const bool littleEndian = std::string(encoding) == "utf-16le";
    const auto unit = [littleEndian](char c) {
      return littleEndian ? std::string{c, '\0'} : std::string{'\0', c};
    };
    std::string wide;  // 1,024 bytes: the cut leaves 1,023
    for (int i = 0; i < 512; ++i) wide += unit('x');
    scriptsRun.clear();
    int udpPort = 0;
    {
      DatagramSocket free;
      udpPort = free.port();
    }
    const std::string id =
        startServer(udpPort, std::string("protocol=udp¶datahandler=OnData¶encoding=") + encoding);
    ASSERT_NE(id, "?") << lastError();
    probe.sendTo(udpPort, unit('A') + unit('B').substr(0, 1));
    probe.sendTo(udpPort, wide);
    // Odd in its last piece only.
    probe.sendTo(udpPort, unit('A') + unit('\r') + unit('\n') + unit('B').substr(0, 1));
    probe.sendTo(udpPort, unit('E'));
    EXPECT_TRUE(idleUntil([&] { return !scriptsRun.empty(); }));
    EXPECT_EQ(scriptsRun, (std::vector<std::string>{"OnData(E)"}));
    EXPECT_EQ(eval("Hyon_StopServer ( " + id + " )"), "0");
  }
}

TEST_F(ServerFunctions, UdpSendsReachTheirAddress) {
  DatagramSocket receiver;
  const std::string port = std::to_string(receiver.port());
  EXPECT_EQ(eval("Hyon_Send ( \"127.0.0.1\" ; " + port + " ; \"protocol=udp\" ; \"HELLO\" )"),
            "0");
  EXPECT_EQ(receiver.receive(), "HELLO\r\n");
  EXPECT_EQ(eval("Hyon_Send ( \"127.0.0.1\" ; " + port +
                 " ; \"protocol=udp¶encoding=hex\" ; \"48656C6C6F\" )"),
            "0");
  EXPECT_EQ(receiver.receive(), "Hello\r\n");

  const std::string broadcast = eval("Hyon_Send ( \"\" ; " + port +
                                     " ; \"protocol=udp¶udpsockettype=broadcast¶"
                                     "broadcastsubnet=127.255.255.255\" ; \"ALL\" )");
  if (broadcast == "?") {
    GTEST_SKIP() << "this machine's loopback takes no broadcasts: " << lastError();
  }
  EXPECT_EQ(receiver.receive(), "ALL\r\n");
  // A multicast send leaves through the interface that reaches the outside, never loopback:
  // UdpParametersTest sends one on loopback with the interface chosen.
}

TEST_F(ServerFunctions, EverySelectorAnswers) {
  LoopbackListener listener;
  const std::string connection = eval("Hyon_Connect ( \"127.0.0.1\" ; " +
                                      std::to_string(listener.port()) + " ; \"\" )");
  ASSERT_NE(connection, "?") << lastError();
  PeerSocket peer = listener.accept();
  const int serverPort = unusedPort();
  const std::string server = startServer(serverPort, "encoding=ascii");
  ASSERT_NE(server, "?") << lastError();

  struct Case {
    std::string calculation;
    std::string result;
    std::string error;
  };
  const std::string& c = connection;
  const std::string& s = server;
  const Case cases[] = {
      {"Hyon_Get ( \"frontmost\" )", "0", "0 No error"},
      {"Hyon_Get ( \"open-connections\" )", "1", "0 No error"},
      {"Hyon_Get ( \"inlineDocumentation\" )", "on", "0 No error"},
      {"Hyon_Get ( \"local-port\" ; " + c + " )", "0", "0 No error"},
      {"Hyon_Get ( \"remote-ip\" ; " + c + " )", "127.0.0.1", "0 No error"},
      {"Hyon_Get ( \"remote-port\" ; " + c + " )", std::to_string(listener.port()), "0 No error"},
      {"Hyon_Get ( \"encoding\" ; " + c + " )", "UTF-8", "0 No error"},
      {"Hyon_Get ( \"protocol\" ; " + c + " )", "TCP", "0 No error"},
      {"Hyon_Get ( \"open-connections\" ; " + c + " )", "-3218", "0 No error"},
      {"Hyon_Get ( \"max-connections\" ; " + c + " )", "?", "-50 Plug-in got wrong parameters"},
      {"Hyon_Get ( \"other\" ; " + c + " )", "?", "-50 Plug-in got wrong parameters"},
      {"Hyon_Get ( \"local-port\" ; " + s + " )", std::to_string(serverPort), "0 No error"},
      {"Hyon_Get ( \"remote-ip\" ; " + s + " )", "?", "-3256 Connection not on a list"},
      {"Hyon_Get ( \"remote-port\" ; " + s + " )", "?", "-3247 Socket already in use"},
      {"Hyon_Get ( \"encoding\" ; " + s + " )", "ASCII", "0 No error"},
      {"Hyon_Get ( \"PROTOCOL\" ; " + s + " )", "TCP", "0 No error"},
      {"Hyon_Get ( \"open-connections\" ; " + s + " )", "0", "0 No error"},
      {"Hyon_Get ( \"max-connections\" ; " + s + " )", "0", "0 No error"},
      {"Hyon_Get ( \"helper-status\" )", "?", "-2 This function can be run only on a FM server"},
      {"Hyon_Get ( \"remote-ip\" ; 999 )", "?", "-50 Unknown connection or server ID"},
      {"Hyon_Set ( \"encoding\" ; " + c + " ; \"UTF-16LE\" )", "0", "0 No error"},
      {"Hyon_Get ( \"encoding\" ; " + c + " )", "UTF-16LE", "0 No error"},
      {"Hyon_Set ( \"encoding\" ; " + s + " ; \"nonsense\" )", "0", "0 No error"},
      {"Hyon_Get ( \"encoding\" ; " + s + " )", "UTF-8", "0 No error"},
      {"Hyon_Set ( \"max-connections\" ; " + s + " ; 5 )", "0", "0 No error"},
      {"Hyon_Get ( \"max-connections\" ; " + s + " )", "5", "0 No error"},
      {"Hyon_Set ( \"max-connections\" ; " + c + " ; 5 )", "0", "0 No error"},
      {"Hyon_Set ( \"encoding\" ; 999 ; \"ASCII\" )", "-3256", "0 No error"},
      {"Hyon_Set ( \"other\" ; " + s + " ; 1 )", "-50", "0 No error"},
      {"Hyon_Set ( \"encoding\" ; " + s + " )", "-50", "0 No error"},
      {"Hyon_Set ( \"frontmost\" ; \"yes\" )", "-50", "0 No error"},
      {"Hyon_Set ( \"frontmost\" ; 1 )", "0", "0 No error"},
      {"Hyon_Set ( \"frontmost\" ; \"0\" )", "0", "0 No error"},
      {"Hyon_Set ( \"inlineDocumentation\" ; \"OFF\" )", "on", "0 No error"},
      {"Hyon_Set ( \"inlineDocumentation\" ; \"off\" )", "off", "0 No error"},
      {"Hyon_Get ( \"inlinedocumentation\" )", "off", "0 No error"},
      {"Hyon_Set ( \"inlineDocumentation\" ; \"on\" )", "on", "0 No error"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.calculation);
    EXPECT_EQ(eval(each.calculation), each.result);
    EXPECT_EQ(lastError(), each.error);
  }
  EXPECT_EQ(host.applicationRequests(),
            (std::vector<fmhost::ApplicationRequest>{fmhost::ApplicationRequest::kActivate,
                                                     fmhost::ApplicationRequest::kHide}));

  // The last error survives the selectors that read it.
  eval("Hyon_StopServer ( 999 )");
  EXPECT_EQ(eval("Hyon_Get ( \"LastError\" )"), "-3218");
  EXPECT_EQ(eval("Hyon_Get ( \"lastErrorMessage\" )"), "Invalid server ID");
  EXPECT_EQ(eval("Hyon_Get ( \"inlineDocumentation\" )"), "on");
  EXPECT_EQ(eval("Hyon_Get ( \"lasterror\" )"), "-3218");

  // Every IPv4 address of the host, each followed by one space.
  const std::string addresses = eval("Hyon_Get ( \"local-ip\" )");
  ASSERT_FALSE(addresses.empty());
  EXPECT_EQ(addresses.back(), ' ');
  in_addr parsed{};
  EXPECT_EQ(::inet_pton(AF_INET, addresses.substr(0, addresses.find(' ')).c_str(), &parsed), 1);
  EXPECT_EQ(eval("Hyon_StopServer ( " + server + " )"), "0");
}

}  // namespace
}  // namespace halyon_testing
