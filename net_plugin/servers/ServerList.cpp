#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "net_plugin/connections/Registry.h"
#include "net_plugin/errors/ErrorCodes.h"
#include "net_plugin/servers/CommandsInFlight.h"
#include "net_plugin/servers/Server.h"
#include "net_plugin/udp/LocalAddress.h"

namespace halyon {
namespace {

// As long a queue of peers as the system allows (it cuts a longer one to its own maximum): a
// burst of peers that connect at the same moment waits there until the server's thread takes
// each, instead of having handshakes dropped, which costs a peer a second or more and can lose
// the line it believes it sent.
constexpr int kListenBacklog = SOMAXCONN;
// How long shutdown lets released commands send their "ERROR" before connections end.
constexpr auto kCommandDrainTime = std::chrono::seconds(2);

struct ServerList {
  // Held for one list operation only; never while stopping a server.
  std::mutex mutex;
  std::vector<std::shared_ptr<Server>> Servers;
};

ServerList& serverList() {
  static ServerList list;
  return list;
}

void storeCommon(Server& record, int port, const fmx::Text& fileName, const fmx::Text& terminator,
                 bool terminatorGiven, const fmx::Text& dataHandler,
                 const fmx::Text& openHandler, const fmx::Text& closeHandler, int encoding,
                 const fmx::Text& scripts) {
  record.port = port;
  record.terminator = terminator;
  record.useDefaultTerminator = !terminatorGiven;
  record.encoding = encoding;
  record.dataHandler = dataHandler;
  record.openHandler = openHandler;
  record.closeHandler = closeHandler;
  record.fileName = fileName;
  record.scripts = scripts;
}

// Binds the record's socket to any local address at its port and records the bound address
// (the port the system chose when asked for 0).
bool bindAnyAddress(Server& record) {
  if (record.port < 0 || record.port > 65535) return false;
  record.address.sin_family = AF_INET;
  record.address.sin_addr.s_addr = htonl(INADDR_ANY);
  record.address.sin_port = htons(static_cast<std::uint16_t>(record.port));
  if (::bind(record.sock, reinterpret_cast<const sockaddr*>(&record.address),
             sizeof record.address) != 0) {
    return false;
  }
  socklen_t length = sizeof record.address;
  if (::getsockname(record.sock, reinterpret_cast<sockaddr*>(&record.address), &length) == 0) {
    record.port = ntohs(record.address.sin_port);
  }
  return true;
}

bool joinGroup(int socket, const std::string& group) {
  ip_mreq membership{};
  if (::inet_pton(AF_INET, group.c_str(), &membership.imr_multiaddr) != 1) return false;
  const std::string local = getLocalIP1();
  if (local.empty() || ::inet_pton(AF_INET, local.c_str(), &membership.imr_interface) != 1) {
    membership.imr_interface.s_addr = htonl(INADDR_ANY);
  }
  return ::setsockopt(socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) == 0;
}

int run(std::shared_ptr<Server> record) {
  if (!record->startThread()) return kErrAddressInUse;
  const int id = record->id;
  ServerList& list = serverList();
  std::lock_guard lock(list.mutex);
  list.Servers.push_back(std::move(record));
  return id;
}

}  // namespace

int start_server_tcp(int port, const fmx::Text& fileName, const fmx::Text& terminator,
                     bool terminatorGiven, const fmx::Text& dataHandler,
                     const fmx::Text& openHandler, const fmx::Text& closeHandler, int encoding,
                     const fmx::Text& scripts, int sslVersion,
                     const cOpenSSL::Certificates& certificates, bool ssl) {
  auto record = std::make_shared<Server>();
  record->protocol = kProtocolTcp;
  storeCommon(*record, port, fileName, terminator, terminatorGiven, dataHandler, openHandler,
              closeHandler, encoding, scripts);
  if (ssl) {
    record->ssl = true;
    record->sslVersion = sslVersion;
    record->certificates = certificates;
    cOpenSSL::initOpenssl();
    record->context = cOpenSSL::createContext(sslVersion, true);
    // A server whose certificate or key does not load would fail every handshake.
    if (!record->context ||
        !cOpenSSL::configureContext(record->context.get(), certificates, true)) {
      return kErrTlsHandshake;
    }
  }
  record->sock = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (record->sock < 0) return kErrAddressInUse;
  const int reuse = 1;
  ::setsockopt(record->sock, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  record->id = nextId();
  if (!bindAnyAddress(*record)) return kErrAddressInUse;
  if (::listen(record->sock, kListenBacklog) != 0) return kErrServerListen;
  return run(std::move(record));
}

int start_server_udp(int port, const fmx::Text& fileName, const fmx::Text& terminator,
                     bool terminatorGiven, const fmx::Text& dataHandler,
                     const fmx::Text& openHandler, const fmx::Text& closeHandler, int encoding,
                     const fmx::Text& scripts, int udpSocketType,
                     const std::string& multicastGroup) {
  if (udpSocketType < kUdpUnicast || udpSocketType > kUdpBroadcast) return kErrUdpSocketType;
  auto record = std::make_shared<Server>();
  record->protocol = kProtocolUdp;
  storeCommon(*record, port, fileName, terminator, terminatorGiven, dataHandler, openHandler,
              closeHandler, encoding, scripts);
  record->sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (record->sock < 0) return kErrAddressInUse;
  record->id = nextId();
  if (!bindAnyAddress(*record)) return kErrAddressInUse;
  if (udpSocketType == kUdpMulticast && !joinGroup(record->sock, multicastGroup)) {
    return kErrAddressInUse;
  }
  return run(std::move(record));
}

std::shared_ptr<Server> findServer(int id) {
  ServerList& list = serverList();
  std::lock_guard lock(list.mutex);
  for (const auto& record : list.Servers) {
    if (record->id == id) return record;
  }
  return nullptr;
}

int stopServer(int id) {
  std::shared_ptr<Server> record;
  {
    ServerList& list = serverList();
    std::lock_guard lock(list.mutex);
    const auto found = std::find_if(list.Servers.begin(), list.Servers.end(),
                                    [&](const auto& entry) { return entry->id == id; });
    if (found == list.Servers.end()) return kErrInvalidServerId;
    record = std::move(*found);
    list.Servers.erase(found);
  }
  // The walk holds no lock: ending a transport takes the connection's own locks.
  for (const auto& connection : connectionsSnapshot()) {
    if (connection->serverId == id) connection->disconnect();
  }
  record->stopThread();
  return 0;
}

void stopAllServers() {
  // At shutdown commands that waited for the host have been released; their peers get their
  // answer before the connections end.
  waitForCommandsInFlight(std::chrono::steady_clock::now() + kCommandDrainTime);
  for (;;) {
    std::shared_ptr<Server> first;
    {
      ServerList& list = serverList();
      std::lock_guard lock(list.mutex);
      if (list.Servers.empty()) return;
      first = list.Servers.front();
    }
    stopServer(first->id);
  }
}

}  // namespace halyon
