#include "net_plugin/servers/Server.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdint>

#include "fm_support/cFMUtils.h"
#include "net_plugin/connections/LineSearch.h"
#include "net_plugin/connections/Registry.h"
#include "net_plugin/encoding/DataEncoding.h"
#include "net_plugin/servers/DatagramPieces.h"

namespace halyon {
namespace {

// Longer datagrams are cut to this many bytes.
constexpr std::size_t kDatagramSize = 1023;

}  // namespace

Server::Server() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Server::~Server() {
  stopThread();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool Server::startThread() {
  if (wakeFd_ < 0) return false;
  listening.store(true, std::memory_order_release);
  try {
    thread_ = std::thread(server, std::ref(*this));
    return true;
  } catch (...) {
    listening.store(false, std::memory_order_release);
    return false;
  }
}

void Server::stopThread() {
  listening.store(false, std::memory_order_release);
  if (wakeFd_ >= 0) {
    const std::uint64_t one = 1;
    // The counter only fills up after 2^64 - 2 writes; a failure leaves the wake-up pending.
    [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
  }
  // A UDP server waiting for its data handler lets go: the script that stops the server may be
  // the one it waits for.
  cancelScriptWait(scriptWait_);
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  if (sock >= 0 && !thread_.joinable()) {
    ::close(sock);
    sock = -1;
  }
}

namespace {

// How long the listener rests after an accept failed for want of descriptors or memory: the
// pending peer keeps the socket readable, and looking again at once would only spin.
constexpr int kAcceptRestMilliseconds = 100;

bool lacksResources(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

void server(Server& record) {
  try {
    pollfd watched[2] = {{record.sock, POLLIN, 0}, {record.wakeFd_, POLLIN, 0}};
    while (record.listening.load(std::memory_order_acquire)) {
      if (::poll(watched, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (!record.listening.load(std::memory_order_acquire) || watched[1].revents != 0) break;
      if (watched[0].revents == 0) continue;
      if (record.protocol == kProtocolUdp) {
        record.listenUDP();
      } else if (!record.listenTCP()) {
        // Only a stop ends the rest early; freed descriptors are found when it is over.
        if (::poll(&watched[1], 1, kAcceptRestMilliseconds) > 0) break;
      }
    }
  } catch (...) {
    // Nothing may escape a thread; the server stops taking peers until it is stopped.
  }
}

int Server::countConn() const {
  const auto connections = connectionsSnapshot();
  // Only open connections count: one that has ended takes no place, though it may wait for
  // its last bytes to be taken.
  return static_cast<int>(
      std::count_if(connections.begin(), connections.end(), [&](const auto& entry) {
        return entry->serverId == id && entry->isReady();
      }));
}

bool Server::listenTCP() {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  const int socket = ::accept4(sock, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  if (socket < 0) return !lacksResources(errno);
  const int limit = maxConnections.load(std::memory_order_relaxed);
  if (limit > 0 && countConn() >= limit) {
    ::close(socket);
    return true;
  }
  const int noDelay = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);

  auto connection = std::make_shared<Connection>(sslVersion, certificates, false);
  connection->adoptSocket(socket);
  if (ssl) connection->acceptTlsOnHandlerThread(context.get());
  connection->remoteAddress = peer;
  connection->localAddress = address;
  connection->id = nextId();
  connection->serverId = id;
  connection->fileName = fileName;
  connection->terminator = terminator;
  connection->useDefaultTerminator = useDefaultTerminator;
  connection->scripts = scripts;
  connection->encoding = encoding.load(std::memory_order_relaxed);
  connection->dataHandler = dataHandler;
  connection->openHandler = openHandler;
  connection->closeHandler = closeHandler;
  connection->defaultServer = true;
  // The connection may outlive its server; a command then finds no server and is not run.
  connection->commandExecutor = [self = weak_from_this()](Connection& from,
                                                          const fmx::Text& line) {
    if (const auto owner = self.lock()) owner->executeCommand(line, from);
  };
  // Registered before its threads start: the open handler and the greeting's answer may look
  // the connection up at once.
  addConnection(connection);
  if (!connection->StartHandlerThread() || !connection->StartRecvThread()) {
    closeConnection(connection);
  }
  return true;
}

void Server::listenUDP() {
  const int wire = encoding.load(std::memory_order_relaxed);
  const std::string terminatorText =
      useDefaultTerminator ? getDefaultTerminator(wire)
                           : fm_support::cFMUtils::StringFromFmxText(terminator);
  // The terminator is looked for as bytes on the wire, as in a connection's queue.
  const std::string terminatorBytes = lineEndBytes(terminatorText, wire);

  char buffer[kDatagramSize];
  sockaddr_in sender{};
  socklen_t length = sizeof sender;
  const ssize_t received = ::recvfrom(sock, buffer, sizeof buffer, MSG_DONTWAIT,
                                      reinterpret_cast<sockaddr*>(&sender), &length);
  if (received <= 0) return;
  print_ipv4(sender);

  std::vector<std::string> pieces;
  if (!datagramPieces(std::string_view(buffer, static_cast<std::size_t>(received)),
                      terminatorBytes, wire, pieces)) {
    return;
  }
  for (const std::string& piece : pieces) {
    if (!listening.load(std::memory_order_acquire)) break;
    scheduleDatahandler(piece);
  }
}

int Server::scheduleDatahandler(const std::string& text) {
  return ScheduleScript(fileName, dataHandler, text, fmx::Text::kUtf8, &scriptWait_);
}

void print_ipv4(const sockaddr_in& address) {
  char dotted[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, dotted, sizeof dotted);
  std::printf("host %s:%d\n", dotted, ntohs(address.sin_port));
  std::fflush(stdout);
}

}  // namespace halyon
