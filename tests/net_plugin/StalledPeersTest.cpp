// Peers that stall a connection: a line longer than the queue, bytes trickling without a line
// end, a queue nobody drains, and a peer that never reads what is sent to it. Every wait of the
// connection ends in bounded time, over plain TCP and TLS alike.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

// Sizes, in std::size_t so that products of them need no widening.
constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;

enum class Transport { kPlain, kTls };

const char* nameOf(Transport transport) {
  return transport == Transport::kTls ? "TLS" : "TCP";
}

// What moves on a connection for several of its idle times.
enum class Traffic { kSlowReader, kStoppedReader, kSlowTaker, kHeldByACall };

struct MovingRow {
  const char* name;
  Transport transport;
  Traffic traffic;
};

// About 6 MB of one line with two- and three-byte characters: the queue's end falls inside a
// character.
std::string longLine() {
  std::string line;
  while (line.size() < 6'000'000) line += "ab\xc3\xa9\xe2\x82\xac";
  return line;
}

// A client connection and the peer's side of it, a stream of its own (the server's end of the
// TLS session for kTls).
struct PeerPair {
  std::shared_ptr<Connection> connection;
  std::unique_ptr<SocketStream> peer;
};

class StalledPeers : public halyon_testing::NetHost {
 protected:
  // A client connection to a fresh peer over the transport; the peer's side is `peer`.
  std::shared_ptr<Connection> openToPeer(Transport transport, ClientSettings settings = {}) {
    PeerPair pair = openPair(listener, transport, std::move(settings));
    peer = std::move(pair.peer);
    return pair.connection;
  }

  // One row of AConnectionWhoseBytesAreStillMovingIsNotIdle, on a peer of its own.
  static void runMovingRow(const MovingRow& row);

  static PeerPair openPair(LoopbackListener& listener, Transport transport,
                           ClientSettings settings) {
    auto accepted = std::async(std::launch::async, [&listener, transport] {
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
    auto peer = accepted.get();
    if (!connection || !peer) return {};
    return {std::move(connection), std::move(peer)};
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
  const std::string block(256 * kKiB, 'x');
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


// Bytes still moving keep a connection that would otherwise be idle: a send to a peer that
// reads slowly, one to a peer that stopped reading (until the send's own timeout ends it), and
// lines being taken from the queue one by one, each for several idle times; so does a call
// holding the connection. Once nothing moves any more, the idle time ends the connection as
// before. Small socket buffers keep the bytes from vanishing into them; the rows run at once,
// each with a peer of its own.
constexpr int kIdleSeconds = 2;

void shrinkBuffer(int socket, int option) {
  const int size = 64 * 1024;
  ::setsockopt(socket, SOL_SOCKET, option, &size, sizeof size);
}

// What the peer reads, at most 64 KiB each 100 ms, until it has `expected` bytes or the stream
// ends.
std::string readSlowly(SocketStream& peer, std::size_t expected) {
  std::string received;
  std::string chunk(64 * kKiB, '\0');
  const auto giveUp = Clock::now() + 60s;
  while (received.size() < expected && Clock::now() < giveUp) {
    const long read = peer.readSome(chunk.data(), chunk.size(), Clock::now() + 10s);
    if (read <= 0) break;
    received.append(chunk.data(), static_cast<std::size_t>(read));
    std::this_thread::sleep_for(100ms);
  }
  return received;
}

// Once nothing moves, the connection goes when its idle time has run out: not before, and not
// long after (the reaper looks every 3 s, and counts a take from the look that finds it).
void expectReapedAtItsIdleTime(const Connection& connection, Clock::time_point lastMove,
                               const char* row) {
  const int id = connection.id;
  EXPECT_TRUE(eventually([&] { return findConnection(id) == nullptr; }, 15s)) << row;
  const auto after = Clock::now() - lastMove;
  EXPECT_GE(after, std::chrono::seconds(kIdleSeconds) - 100ms) << row;
  EXPECT_LT(after, std::chrono::seconds(kIdleSeconds) + 3s + 3s + 2s) << row;
}

void StalledPeers::runMovingRow(const MovingRow& row) {
  LoopbackListener listener;
  shrinkBuffer(listener.fd(), SO_RCVBUF);  // the accepted peer's window stays small
  ClientSettings settings;
  settings.idle = kIdleSeconds;
  settings.timeout = row.traffic == Traffic::kStoppedReader ? 3 * kIdleSeconds : 60;
  PeerPair pair = openPair(listener, row.transport, settings);
  ASSERT_TRUE(pair.connection && pair.peer) << row.name;
  Connection& connection = *pair.connection;
  shrinkBuffer(connection.stream.socket(), SO_SNDBUF);

  switch (row.traffic) {
    case Traffic::kSlowReader: {
      // About 6.5 s at the peer's pace: more than three idle times.
      const std::string message(4 * kMiB, 'x');
      const std::string wire = message + "\r\n";
      auto reader = std::async(std::launch::async,
                               [&] { return readSlowly(*pair.peer, wire.size()); });
      const auto start = Clock::now();
      const long sent = connection.sendData(text(message), text(""), false, -1);
      const auto end = Clock::now();
      EXPECT_EQ(sent, static_cast<long>(wire.size())) << row.name;
      EXPECT_GT(end - start, std::chrono::seconds(2 * kIdleSeconds)) << row.name;
      const std::string received = reader.get();
      EXPECT_EQ(received.size(), wire.size()) << row.name;
      EXPECT_TRUE(received == wire) << row.name;
      expectReapedAtItsIdleTime(connection, end, row.name);
      break;
    }
    case Traffic::kStoppedReader: {
      // The peer reads nothing: the send ends at the connection's timeout, not at its idle
      // time, with the timeout's own answer.
      const std::string message(8 * kMiB, 'x');
      const auto start = Clock::now();
      const long sent = connection.sendData(text(message), text(""), false, -1);
      const auto took = Clock::now() - start;
      EXPECT_EQ(sent, kErrSendTimedOut) << row.name;
      EXPECT_GE(took, std::chrono::seconds(settings.timeout) - 100ms) << row.name;
      EXPECT_LT(took, std::chrono::seconds(settings.timeout) + 3s) << row.name;
      EXPECT_FALSE(connection.isReady()) << row.name;
      break;
    }
    case Traffic::kSlowTaker: {
      // Sixteen lines arrive at once and are taken one every 0.5 s: 8 s, four idle times.
      std::string lines;
      for (int i = 0; i < 16; ++i) lines += "line " + std::to_string(i) + "\r\n";
      ASSERT_TRUE(pair.peer->writeAll(lines.data(), lines.size())) << row.name;
      Clock::time_point lastTake;
      for (int i = 0; i < 16; ++i) {
        std::this_thread::sleep_for(500ms);
        fmx::Text out;
        const long taken = connection.receiveData(out, text(""), false, -1, 5);
        lastTake = Clock::now();
        EXPECT_EQ(utf8(out), "line " + std::to_string(i)) << row.name;
        if (taken < 0) break;
      }
      expectReapedAtItsIdleTime(connection, lastTake, row.name);
      break;
    }
    case Traffic::kHeldByACall: {
      // A call that uses the connection (a one-shot exchange holds its own from connect to
      // close) keeps it from the reaper, whatever moves; once it lets go, the idle time that
      // has long run out ends it at the next round.
      const int id = connection.id;
      std::optional<Connection::Use> call;
      call.emplace(connection);
      std::this_thread::sleep_for(std::chrono::seconds(3 * kIdleSeconds));
      EXPECT_NE(findConnection(id), nullptr) << row.name;
      EXPECT_TRUE(connection.isReady()) << row.name;
      call.reset();
      EXPECT_TRUE(eventually([&] { return findConnection(id) == nullptr; }, 3s + 2s)) << row.name;
      break;
    }
  }
  closeConnection(pair.connection);
}

TEST_F(StalledPeers, AConnectionWhoseBytesAreStillMovingIsNotIdle) {
  const MovingRow rows[] = {
      {"TCP, a send to a slow reader", Transport::kPlain, Traffic::kSlowReader},
      {"TLS, a send to a slow reader", Transport::kTls, Traffic::kSlowReader},
      {"TCP, a send to a reader that stopped", Transport::kPlain, Traffic::kStoppedReader},
      {"TLS, a send to a reader that stopped", Transport::kTls, Traffic::kStoppedReader},
      {"TCP, lines taken slowly", Transport::kPlain, Traffic::kSlowTaker},
      {"TLS, lines taken slowly", Transport::kTls, Traffic::kSlowTaker},
      {"TCP, held by a call with nothing moving", Transport::kPlain, Traffic::kHeldByACall},
  };
  std::vector<std::future<void>> running;
  for (const MovingRow& row : rows) {
    running.push_back(std::async(std::launch::async, [&row] { runMovingRow(row); }));
  }
  for (auto& row : running) row.get();
}

}  // namespace
}  // namespace halyon
