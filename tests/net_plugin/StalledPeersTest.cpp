// Peers that stall a connection: a line longer than the queue, bytes trickling without a line
// end, a queue nobody drains, and a peer that never reads what is sent to it. Every wait of the
// connection ends in bounded time, over plain TCP and TLS alike.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "net_plugin/errors/ErrorCodes.h"
#include "net_plugin/sockets/SocketStream.h"
#include "net_plugin/tls/cOpenSSL.h"
#include "support/Loopback.h"
#include "support/NetHost.h"
#include "support/TestCertificates.h"

namespace halyon {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using halyon_testing::ClientSettings;
using halyon_testing::eventually;
using halyon_testing::LoopbackListener;
using halyon_testing::PeerSocket;
using halyon_testing::testPki;
using halyon_testing::text;
using halyon_testing::utf8;

enum class Transport { kPlain, kTls };

const char* nameOf(Transport transport) {
  return transport == Transport::kTls ? "TLS" : "TCP";
}

// About 6 MB of one line with two- and three-byte characters: the queue's end falls inside a
// character.
std::string longLine() {
  std::string line;
  while (line.size() < 6'000'000) line += "ab\xc3\xa9\xe2\x82\xac";
  return line;
}

class StalledPeers : public halyon_testing::NetHost {
 protected:
  // A client connection to a fresh peer over the transport. The peer's side is `peer`, a stream
  // of its own (the server's end of the TLS session for kTls).
  std::shared_ptr<Connection> openToPeer(Transport transport, ClientSettings settings = {}) {
    auto accepted = std::async(std::launch::async, [this, transport] {
      PeerSocket socket = listener.accept(10s);
      if (!socket.valid()) return std::unique_ptr<SocketStream>();
      auto stream = std::make_unique<SocketStream>(socket.release());
      if (transport == Transport::kPlain) return stream;
      cOpenSSL::initOpenssl();
      SslContextPtr context = cOpenSSL::createContext(cOpenSSL::TLS, true);
      const cOpenSSL::Certificates certificates{testPki().server.certificate, testPki().server.key,
                                                ""};
      if (!context || !cOpenSSL::configureContext(context.get(), certificates, true) ||
          stream->startTlsServer(context.get(), Clock::now() + 10s) != 1) {
        return std::unique_ptr<SocketStream>();
      }
      return stream;
    });
    if (transport == Transport::kTls) {
      settings.tls = true;
      settings.certificates.authority = testPki().authority.certificate;
    }
    auto connection = open(listener.port(), settings);
    peer = accepted.get();
    return connection && peer ? connection : nullptr;
  }

  // The peer's stream ends with a reset, so that a write blocked on it fails at once.
  void resetPeer() {
    const linger hard{1, 0};
    ::setsockopt(peer->socket(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    peer.reset();
  }

  struct Received {
    long result;
    std::string text;
  };
  static Received receive(Connection& connection, int timeout) {
    fmx::Text out;
    const long result = connection.receiveData(out, text(""), false, -1, timeout);
    return {result, utf8(out)};
  }

  LoopbackListener listener;
  std::unique_ptr<SocketStream> peer;
};

TEST_F(StalledPeers, ALineLongerThanTheQueueComesInWholeCharactersAndNothingIsLost) {
  const std::string line = longLine();
  for (const Transport transport : {Transport::kPlain, Transport::kTls}) {
    SCOPED_TRACE(nameOf(transport));
    auto connection = openToPeer(transport);
    ASSERT_TRUE(connection);
    auto sender = std::async(std::launch::async, [&] {
      return peer->writeAll("hi\r\n", 4) && peer->writeAll(line.data(), line.size());
    });
    EXPECT_EQ(receive(*connection, 10).text, "hi");

    // The queue fills without a line end: the line can never be taken by its terminator, so
    // the receive answers what the queue holds instead of waiting.
    const auto start = Clock::now();
    auto waiting = std::async(std::launch::async, [&] { return receive(*connection, 30); });
    if (waiting.wait_for(15s) != std::future_status::ready) {
      closeConnection(connection);
      FAIL() << "the receive still waits";
    }
    EXPECT_LT(Clock::now() - start, 10s);
    const Received piece = waiting.get();
    EXPECT_GE(piece.result, static_cast<long>(DataQue::kCapacity) - 3);
    EXPECT_LE(piece.result, static_cast<long>(DataQue::kCapacity));
    ASSERT_EQ(piece.text.size(), static_cast<std::size_t>(piece.result));
    // Cut between two characters: exactly the line's first bytes, nothing replaced.
    EXPECT_TRUE(line.compare(0, piece.text.size(), piece.text) == 0);

    // Reading went on: the rest arrives, and once the peer has finished it is all there.
    ASSERT_EQ(sender.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(sender.get());
    peer->shutdownTransport();
    ASSERT_TRUE(eventually([&] { return !connection->isReady(); }));
    const Received rest = receive(*connection, 5);
    EXPECT_TRUE(piece.text + rest.text == line);
    EXPECT_EQ(receive(*connection, 5).result, kErrFinished);
    closeConnection(connection);
  }
}

TEST_F(StalledPeers, AReceiveEndsAtItsTimeoutWhileBytesTrickleInWithoutALineEnd) {
  auto connection = openToPeer(Transport::kPlain);
  ASSERT_TRUE(connection);
  std::atomic<bool> stop{false};
  auto trickle = std::async(std::launch::async, [&] {
    for (int i = 0; i < 60 && !stop; ++i) {
      peer->writeAll("x", 1);
      std::this_thread::sleep_for(100ms);
    }
  });
  const auto start = Clock::now();
  const Received received = receive(*connection, 1);
  const auto took = Clock::now() - start;
  stop = true;
  trickle.get();
  EXPECT_EQ(received.result, kErrTimedOut);
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 3s);
}

TEST_F(StalledPeers, AFullQueueWithoutALineIsClosedWhenItsIdleTimeRunsOut) {
  ClientSettings settings;
  settings.idle = 1;
  auto connection = openToPeer(Transport::kPlain, settings);
  ASSERT_TRUE(connection);
  const int id = connection->id;
  const std::string line = longLine();
  auto sender = std::async(std::launch::async, [&] { peer->writeAll(line.data(), line.size()); });
  ASSERT_TRUE(eventually([&] { return connection->isWaitingForRoom(); }));
  // Nobody takes anything: after its idle time and a round of the reaper it is gone.
  EXPECT_TRUE(eventually([&] { return findConnection(id) == nullptr; }, 1s + 3s + 3s));
  closeConnection(connection);
  EXPECT_EQ(sender.wait_for(10s), std::future_status::ready);
}

TEST_F(StalledPeers, ASendThePeerDoesNotTakeEndsWithinTheTimeoutAndEndsTheConnection) {
  const std::string block(256 * 1024, 'x');
  for (const Transport transport : {Transport::kPlain, Transport::kTls}) {
    SCOPED_TRACE(nameOf(transport));
    ClientSettings settings;
    settings.timeout = 1;
    auto connection = openToPeer(transport, settings);
    ASSERT_TRUE(connection);
    // The peer never reads. It goes away after a while all the same, so that a send without a
    // deadline would end too, and late.
    std::promise<void> done;
    auto watchdog = std::async(std::launch::async, [&, finished = done.get_future()] {
      finished.wait_for(10s);
      resetPeer();
    });
    long sent = 0;
    Clock::duration lastCall{};
    for (int i = 0; i < 400 && sent >= 0; ++i) {
      const auto start = Clock::now();
      sent = connection->sendData(text(block), text(""), false, -1);
      lastCall = Clock::now() - start;
    }
    done.set_value();
    watchdog.get();
    EXPECT_EQ(sent, kErrSendTimedOut);
    EXPECT_GE(lastCall, 900ms);
    EXPECT_LT(lastCall, 3s);
    // Part of the message may be out: the stream carries no further message.
    EXPECT_FALSE(connection->isReady());
    EXPECT_EQ(connection->sendData(text("x"), text(""), false, -1), kErrSendFailed);
    closeConnection(connection);
  }
}

}  // namespace
}  // namespace halyon
