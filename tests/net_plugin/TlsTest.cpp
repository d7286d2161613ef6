#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "net_plugin/errors/ErrorCodes.h"
#include "net_plugin/sockets/SocketStream.h"
#include "net_plugin/tls/cOpenSSL.h"
#include "support/Loopback.h"
#include "support/NetHost.h"
#include "support/TestCertificates.h"

namespace halyon {
namespace {

using namespace std::chrono_literals;
using halyon_testing::ClientSettings;
using halyon_testing::eventually;
using halyon_testing::LoopbackListener;
using halyon_testing::PeerSocket;
using halyon_testing::testPki;
using halyon_testing::text;
using halyon_testing::utf8;

struct ServerSide {
  int handshake = 0;
  std::unique_ptr<SocketStream> stream;
};

cOpenSSL::Certificates serverCertificates(const halyon_testing::KeyAndCertificate& server,
                                          std::string authority = {}) {
  return {server.certificate, server.key, std::move(authority)};
}

class Tls : public halyon_testing::NetHost {
 protected:
  // Accepts one peer and runs the server handshake with our own TLS layer.
  std::future<ServerSide> serveOne(const cOpenSSL::Certificates& certificates,
                                   int version = cOpenSSL::TLS) {
    return std::async(std::launch::async, [this, certificates, version] {
      ServerSide side;
      PeerSocket socket = listener.accept(10s);
      if (!socket.valid()) return side;
      side.stream = std::make_unique<SocketStream>(socket.release());
      cOpenSSL::initOpenssl();
      SslContextPtr context = cOpenSSL::createContext(version, true);
      if (!context || !cOpenSSL::configureContext(context.get(), certificates, true)) {
        side.handshake = -2;
        return side;
      }
      side.handshake =
          side.stream->startTlsServer(context.get(), std::chrono::steady_clock::now() + 10s);
      return side;
    });
  }

  static ClientSettings tlsClient(std::string authority, std::string host = "127.0.0.1") {
    ClientSettings settings;
    settings.tls = true;
    settings.certificates.authority = std::move(authority);
    settings.host = std::move(host);
    return settings;
  }

  LoopbackListener listener;
};

TEST_F(Tls, AVerifiedServerCarriesDataBothWays) {
  for (const char* name : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(name);
    auto server = serveOne(serverCertificates(testPki().server));
    int error = 0;
    auto connection = open(listener.port(), tlsClient(testPki().authority.certificate, name), &error);
    ASSERT_TRUE(connection) << error;
    ServerSide side = server.get();
    ASSERT_EQ(side.handshake, 1);

    // Both directions at once, a megabyte each: reads and writes share the TLS object.
    const std::string big(1 << 20, 'x');
    auto serverWrites = std::async(std::launch::async, [&] {
      return side.stream->writeAll(big.data(), big.size()) &&
             side.stream->writeAll("\r\nhello\r\n", 9);
    });
    EXPECT_EQ(connection->sendData(text(big), text(""), false, -1),
              static_cast<long>(big.size() + 2));
    std::string received;
    char buffer[65536];
    while (received.size() < big.size() + 2) {
      const long n = side.stream->readSome(buffer, sizeof buffer);
      ASSERT_GT(n, 0);
      received.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(received, big + "\r\n");
    EXPECT_TRUE(serverWrites.get());
    fmx::Text line;
    EXPECT_EQ(connection->receiveData(line, text(""), false, -1, 10), static_cast<long>(big.size()));
    EXPECT_EQ(connection->receiveData(line, text(""), false, -1, 10), 5);
    EXPECT_EQ(utf8(line), "hello");

    // The server ending its side finishes the connection.
    side.stream->shutdownTransport();
    EXPECT_TRUE(eventually([&] { return !connection->isReady(); }));
    closeConnection(connection);
  }
}

TEST_F(Tls, UnverifiableServersAreRefused) {
  const auto& pki = testPki();
  const struct {
    const char* what;
    halyon_testing::KeyAndCertificate server;
    std::string authority;
  } cases[] = {
      {"signed by an authority the client does not trust", pki.rogueServer, pki.authority.certificate},
      {"not in the system's trust store", pki.server, ""},
      {"issued for another name", pki.otherServer, pki.authority.certificate},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto server = serveOne(serverCertificates(c.server));
    int error = 0;
    EXPECT_FALSE(open(listener.port(), tlsClient(c.authority), &error));
    EXPECT_EQ(error, kErrTlsHandshake);
    EXPECT_NE(server.get().handshake, 1);
  }
  EXPECT_EQ(countConns(), 0);
}

TEST_F(Tls, AServerWithAnAuthorityRequiresAClientCertificate) {
  const auto& pki = testPki();
  {
    SCOPED_TRACE("without a client certificate");
    auto server = serveOne(serverCertificates(pki.server, pki.authority.certificate));
    int error = 0;
    auto connection = open(listener.port(), tlsClient(pki.authority.certificate), &error);
    EXPECT_NE(server.get().handshake, 1);
    // TLS 1.3 clients finish their side first and learn of the refusal on their next read.
    if (connection) {
      EXPECT_TRUE(eventually([&] { return !connection->isReady(); }));
      closeConnection(connection);
    } else {
      EXPECT_EQ(error, kErrTlsHandshake);
    }
  }
  {
    SCOPED_TRACE("with a client certificate of another authority");
    auto server = serveOne(serverCertificates(pki.server, pki.authority.certificate));
    ClientSettings settings = tlsClient(pki.authority.certificate);
    settings.certificates.certificate = pki.rogueServer.certificate;
    settings.certificates.key = pki.rogueServer.key;
    auto connection = open(listener.port(), settings);
    EXPECT_NE(server.get().handshake, 1);
    if (connection) {
      EXPECT_TRUE(eventually([&] { return !connection->isReady(); }));
      closeConnection(connection);
    }
  }
  {
    SCOPED_TRACE("with the client certificate");
    auto server = serveOne(serverCertificates(pki.server, pki.authority.certificate));
    ClientSettings settings = tlsClient(pki.authority.certificate);
    settings.certificates.certificate = pki.client.certificate;
    settings.certificates.key = pki.client.key;
    int error = 0;
    auto connection = open(listener.port(), settings, &error);
    ASSERT_TRUE(connection) << error;
    ServerSide side = server.get();
    ASSERT_EQ(side.handshake, 1);
    EXPECT_EQ(connection->sendData(text("ping"), text(""), false, -1), 6);
    char buffer[16];
    EXPECT_EQ(side.stream->readSome(buffer, sizeof buffer), 6);
    EXPECT_TRUE(connection->isReady());
  }
}

TEST_F(Tls, CertificatesAndKeysThatDoNotLoadOrMatchFail) {
  const auto& pki = testPki();
  const struct {
    const char* what;
    cOpenSSL::Certificates certificates;
  } cases[] = {
      {"certificate is not PEM", {"not a certificate", pki.client.key, pki.authority.certificate}},
      {"key is not PEM", {pki.client.certificate, "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n",
                          pki.authority.certificate}},
      {"key of another certificate", {pki.client.certificate, pki.server.key, pki.authority.certificate}},
      {"authority is not PEM", {"", "", "garbage"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClientSettings settings;
    settings.tls = true;
    settings.certificates = c.certificates;
    int error = 0;
    EXPECT_FALSE(open(listener.port(), settings, &error));
    EXPECT_EQ(error, kErrTlsHandshake);
  }
  // The server side refuses them in the same way.
  SslContextPtr context = cOpenSSL::createContext(cOpenSSL::TLS, true);
  ASSERT_TRUE(context);
  EXPECT_FALSE(cOpenSSL::configureContext(context.get(), {pki.server.certificate, pki.client.key, ""}, true));
  EXPECT_FALSE(cOpenSSL::createContext(7, false));
}

TEST_F(Tls, TlsV1ReachesATls10OnlyPeer) {
  const auto& pki = testPki();
  {
    SCOPED_TRACE("a default client refuses TLS 1.0");
    auto server = serveOne(serverCertificates(pki.server), cOpenSSL::TLS_V1);
    int error = 0;
    auto connection = open(listener.port(), tlsClient(pki.authority.certificate), &error);
    EXPECT_FALSE(connection);
    EXPECT_EQ(error, kErrTlsHandshake);
    EXPECT_NE(server.get().handshake, 1);
  }
  {
    SCOPED_TRACE("a tls_v1 client");
    auto server = serveOne(serverCertificates(pki.server), cOpenSSL::TLS_V1);
    ClientSettings settings = tlsClient(pki.authority.certificate);
    settings.tlsVersion = cOpenSSL::TLS_V1;
    int error = 0;
    auto connection = open(listener.port(), settings, &error);
    ASSERT_TRUE(connection) << error;
    ServerSide side = server.get();
    ASSERT_EQ(side.handshake, 1);
    EXPECT_EQ(side.stream->tlsProtocolVersion(), "TLSv1");
    EXPECT_EQ(connection->stream.tlsProtocolVersion(), "TLSv1");
    ASSERT_TRUE(side.stream->writeAll("old\r\n", 5));
    fmx::Text line;
    EXPECT_EQ(connection->receiveData(line, text(""), false, -1, 10), 3);
    EXPECT_EQ(utf8(line), "old");
  }
}

TEST_F(Tls, AHandshakeThatNeverAnswersIsBoundedByTheTimeout) {
  ClientSettings settings = tlsClient(testPki().authority.certificate);
  settings.timeout = 1;
  const auto start = std::chrono::steady_clock::now();
  int error = 0;
  EXPECT_FALSE(open(listener.port(), settings, &error));  // accepted by the kernel, never served
  EXPECT_EQ(error, kErrTlsHandshake);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

}  // namespace
}  // namespace halyon
