/*
 * Helpers for the server tests that talk to plug-in servers over loopback. connectTcp and
 * sendDatagram play the peer, and each returns an invalid socket or false instead of throwing.
 * ServerHost builds on NetHost: it opens a second host file, starts TCP or UDP servers from a
 * ServerSettings, and looks up the port each server was given. nextLine reads a peer's replies
 * while making idle calls, so scripts the server queued can run while the test waits.
 */
#include "servers/ServerHarness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace halyon_testing {

// The address must be a dotted IPv4 literal, because inet_pton returns 1 only for those; a name
// such as "localhost" gives an invalid socket.
PeerSocket connectTcp(const std::string& address, int port) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, address.c_str(), &target.sin_addr) != 1) return PeerSocket();
  // PeerSocket owns the descriptor, so the early return on a failed connect closes it when `peer`
  // goes out of scope.
  PeerSocket peer(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!peer.valid() ||
      ::connect(peer.fd(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
    return PeerSocket();
  }
  return peer;
}

bool sendDatagram(int port, const std::string& bytes) {
  // The socket is closed on return; an invalid socket short-circuits the && before sendto. An
  // empty string sends a zero-length datagram and counts as success, since 0 == 0.
  PeerSocket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<uint16_t>(port));
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return socket.valid() &&
         ::sendto(socket.fd(), bytes.data(), bytes.size(), 0,
                  reinterpret_cast<const sockaddr*>(&target),
                  sizeof target) == static_cast<ssize_t>(bytes.size());
}

void ServerHost::SetUp() {
  NetHost::SetUp();
  // This runs after NetHost::SetUp has opened the Sol file and started the plug-in, so the host
  // holds both files.
  host.openFile("file:/Users/demo/Jobs.fmp12", {"Nightly Import", "Evaluate Totals", "OnClose"});
}

int ServerHost::startTcp(const ServerSettings& settings, int port) {
  // Port 0 lets the system choose an ephemeral port, which portOf reads back. The terminator flag
  // is set only when a terminator is given. A positive result is the server id; a failure returns
  // a code that tests compare with kErr constants.
  return halyon::start_server_tcp(port, text(settings.fileName), text(settings.terminator),
                                  !settings.terminator.empty(), text(settings.dataHandler),
                                  text(settings.openHandler), text(settings.closeHandler),
                                  settings.encoding, text("OnData\rOnClose\rOnOpen"),
                                  halyon::cOpenSSL::TLS, settings.certificates, settings.tls);
}

int ServerHost::startUdp(const ServerSettings& settings, int port) {
  // UDP servers take no certificates or TLS flag; kUdpUnicast and an empty string take their
  // place.
  return halyon::start_server_udp(port, text(settings.fileName), text(settings.terminator),
                                  !settings.terminator.empty(), text(settings.dataHandler),
                                  text(settings.openHandler), text(settings.closeHandler),
                                  settings.encoding, text("OnData\rOnClose\rOnOpen"),
                                  halyon::kUdpUnicast, std::string());
}

int ServerHost::portOf(int serverId) {
  // Gives -1 for an id with no running server, for example after stopServer.
  const auto server = halyon::findServer(serverId);
  return server ? server->port : -1;
}

std::string ServerHost::nextLine(PeerSocket& peer, std::chrono::milliseconds wait) {
  std::string line;
  // eventually calls this lambda roughly every 2 ms. Each call makes one idle call, then drains
  // whatever bytes are already waiting, without blocking.
  const bool complete = eventually(
      [&] {
        idle();
        char byte = 0;
        for (;;) {
          // With MSG_DONTWAIT and nothing waiting, recv returns -1, so the lambda returns false
          // and is polled again. A return of 0 means end of stream and stops the wait.
          const ssize_t read = ::recv(peer.fd(), &byte, 1, MSG_DONTWAIT);
          if (read <= 0) return read == 0;  // the peer closed: nothing more comes
          line += byte;
          // Stops at the first CR LF, so later bytes stay in the socket for the next call. For
          // example, "ok\r\nnext" stops after 4 bytes and yields "ok".
          if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) return true;
        }
      },
      wait);
  if (!complete || line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0) {
    return "<none>";
  }
  return line.substr(0, line.size() - 2);
}

}  // namespace halyon_testing
