#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sched.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "net_plugin/connections/Registry.h"
#include "net_plugin/servers/Server.h"
#include "servers/ServerHarness.h"
#include "support/TestCertificates.h"

namespace halyon {
namespace {

using namespace std::chrono_literals;
using halyon_testing::connectTcp;
using halyon_testing::eventually;
using halyon_testing::PeerSocket;
using halyon_testing::ServerSettings;
using halyon_testing::testPki;

constexpr const char* kGreeting = "Welcome to Halyon";

class Commands : public halyon_testing::ServerHost {
 protected:
  // A command server of the file Jobs and a peer that has read its greeting.
  PeerSocket commandPeer() {
    ServerSettings settings;
    settings.fileName = "Jobs";
    settings.closeHandler = "OnClose";
    serverId = startTcp(settings);
    EXPECT_GT(serverId, 0);
    PeerSocket peer = connectTcp("127.0.0.1", portOf(serverId));
    EXPECT_EQ(nextLine(peer), kGreeting);
    return peer;
  }

  int serverId = 0;
};

TEST_F(Commands, LinesFromALoopbackPeer) {
  PeerSocket peer = commandPeer();
  ASSERT_TRUE(peer.valid());
  const auto connections = connectionsSnapshot();
  ASSERT_EQ(connections.size(), 1u);
  const std::string connectionId = std::to_string(connections.front()->id);

  const struct {
    const char* line;
    const char* answer;
  } exchanges[] = {
      {"run nightly import", "OK"},
      {"RUN Missing Script", "ERROR"},
      // The first word decides: a script name holding EVAL is not evaluated as well.
      {"Run Evaluate Totals", "OK"},
      {"EVAL 1+2", "3"},
      {"eval \"a\" & \"b\"", "ab"},
      {"HELLO", "ERROR"},
      {"RUNNING", "ERROR"},
      {"QUITE", "ERROR"},
      // EVAL without a space evaluates nothing, as EVAL with one does.
      {"EVAL", "?"},
      {"eval ", "?"},
      // An empty line gets nothing; the next answer is HELLO's.
      {"\r\nHELLO", "ERROR"},
  };
  for (const auto& exchange : exchanges) {
    SCOPED_TRACE(exchange.line);
    ASSERT_TRUE(peer.sendAll(std::string(exchange.line) + "\r\n"));
    EXPECT_EQ(nextLine(peer), exchange.answer);
  }
  EXPECT_TRUE(peer.staysQuiet(100ms));

  const auto& started = host.startedScripts();
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0].scriptName, "nightly import");
  EXPECT_EQ(started[0].fileName, "Jobs");
  EXPECT_EQ(started[0].parameter, connectionId);
  EXPECT_EQ(started[1].scriptName, "Evaluate Totals");

  // QUIT ends the connection without an answer, and its close handler runs.
  ASSERT_TRUE(peer.sendAll("quit\r\n"));
  EXPECT_EQ(peer.readUntilClosed(5s), "");
  EXPECT_TRUE(idleUntil([&] { return started.size() == 3; }));
  ASSERT_EQ(started.size(), 3u);
  EXPECT_EQ(started[2].scriptName, "OnClose");
  EXPECT_EQ(started[2].parameter, connectionId);
}

TEST_F(Commands, RunAndEvalWaitForTheHostsIdleCall) {
  PeerSocket peer = commandPeer();
  ASSERT_TRUE(peer.valid());
  ASSERT_TRUE(peer.sendAll("EVAL 2*3\r\n"));
  // No idle call, no answer: the calculation is the host's to make, on its own thread.
  ASSERT_TRUE(eventually([] { return hostTaskCount() == 1; }));
  EXPECT_TRUE(peer.staysQuiet(200ms));
  EXPECT_EQ(nextLine(peer), "6");
}

TEST_F(Commands, AFileNameIsOnlyEverATextLiteral) {
  ServerSettings settings;
  // Were the name pasted into the calculation, this would list the scripts of Jobs.
  settings.fileName = "Nowhere\") & ScriptNames(\"Jobs";
  serverId = startTcp(settings);
  ASSERT_GT(serverId, 0);
  PeerSocket peer = connectTcp("127.0.0.1", portOf(serverId));
  ASSERT_EQ(nextLine(peer), kGreeting);
  ASSERT_TRUE(peer.sendAll("RUN Nightly Import\r\n"));
  EXPECT_EQ(nextLine(peer), "ERROR");
  EXPECT_TRUE(host.startedScripts().empty());
}

// A test client that connects from and to the address `source`, so that the server sees a peer
// off the loopback network; with `certificates` it speaks TLS and presents the client
// certificate. Reads the greeting, sends each line and collects one answer per line.
std::vector<std::string> talkFrom(const char* source, int port, const std::vector<std::string>& lines,
                                  const halyon_testing::KeyAndCertificate* client) {
  std::vector<std::string> answers;
  PeerSocket peer(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &local.sin_addr);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<uint16_t>(port));
  target.sin_addr = local.sin_addr;
  if (::bind(peer.fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(peer.fd(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
    return {"<no connection>"};
  }
  SSL_CTX* context = nullptr;
  SSL* ssl = nullptr;
  if (client != nullptr) {
    context = SSL_CTX_new(TLS_client_method());
    BIO* certificate = BIO_new_mem_buf(client->certificate.data(), static_cast<int>(client->certificate.size()));
    BIO* key = BIO_new_mem_buf(client->key.data(), static_cast<int>(client->key.size()));
    X509* x509 = PEM_read_bio_X509(certificate, nullptr, nullptr, nullptr);
    EVP_PKEY* pkey = PEM_read_bio_PrivateKey(key, nullptr, nullptr, nullptr);
    SSL_CTX_use_certificate(context, x509);
    SSL_CTX_use_PrivateKey(context, pkey);
    X509_free(x509);
    EVP_PKEY_free(pkey);
    BIO_free(certificate);
    BIO_free(key);
    ssl = SSL_new(context);
    SSL_set_fd(ssl, peer.fd());
    if (SSL_connect(ssl) != 1) answers.push_back("<no handshake>");
  }
  const auto readLine = [&] {
    std::string line;
    char byte = 0;
    while (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0) {
      const long read = ssl ? SSL_read(ssl, &byte, 1) : ::recv(peer.fd(), &byte, 1, 0);
      if (read <= 0) return line + "<closed>";
      line += byte;
    }
    return line.substr(0, line.size() - 2);
  };
  const auto writeLine = [&](const std::string& line) {
    const std::string bytes = line + "\r\n";
    if (ssl) {
      SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
    } else {
      ::send(peer.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
  };
  answers.push_back(readLine());
  for (const auto& line : lines) {
    writeLine(line);
    answers.push_back(readLine());
  }
  if (ssl) SSL_free(ssl);
  if (context) SSL_CTX_free(context);
  return answers;
}

// In a network namespace of its own (a thread's, with a veth pair holding a documentation
// address), a peer off the loopback network gets "ERROR" for RUN and EVAL unless it proved
// itself with a client certificate that the server's authority signed.
TEST_F(Commands, APeerOffTheLoopbackNeedsAClientCertificate) {
  const auto& pki = testPki();
  std::string skipped;
  std::vector<std::string> plainAnswers;
  std::vector<std::string> tlsAnswers;
  std::atomic<bool> done{false};
  std::thread isolated([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      skipped = "cannot make a network namespace (needs root)";
    } else if (std::system("ip link set lo up && ip link add hyon0 type veth peer name hyon1 && "
                           "ip addr add 192.0.2.1/24 dev hyon0 && ip link set hyon0 up && "
                           "ip link set hyon1 up") != 0) {
      skipped = "cannot add a veth pair in the namespace";
    } else {
      ServerSettings plain;
      plain.fileName = "Jobs";
      const int plainId = startTcp(plain);
      plainAnswers = talkFrom("192.0.2.1", portOf(plainId), {"EVAL 1+2", "RUN Nightly Import", "QUIT"}, nullptr);
      stopServer(plainId);

      ServerSettings tls = plain;
      tls.tls = true;
      tls.certificates = {pki.server.certificate, pki.server.key, pki.authority.certificate};
      const int tlsId = startTcp(tls);
      tlsAnswers = talkFrom("192.0.2.1", portOf(tlsId), {"EVAL 1+2", "QUIT"}, &pki.client);
      stopServer(tlsId);
    }
    done = true;
  });
  // The host's thread serves the idle calls meanwhile.
  const bool finished = idleUntil([&] { return done.load(); }, 30s);
  isolated.join();
  ASSERT_TRUE(finished);
  if (!skipped.empty()) GTEST_SKIP() << skipped;

  EXPECT_EQ(plainAnswers,
            (std::vector<std::string>{kGreeting, "ERROR", "ERROR", "<closed>"}));
  EXPECT_EQ(tlsAnswers, (std::vector<std::string>{kGreeting, "3", "<closed>"}));
  // Nothing ran for the unproved peer.
  EXPECT_TRUE(host.startedScripts().empty());
}

}  // namespace
}  // namespace halyon
