#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "net_plugin/servers/Server.h"
#include "support/Loopback.h"
#include "support/NetHost.h"

// What the server tests share: the host with the files the servers' scripts live in, servers
// started on ephemeral ports, and peers that talk to them over real sockets.
namespace halyon_testing {

// A TCP client socket connected to address:port, or an invalid one.
PeerSocket connectTcp(const std::string& address, int port);
// Sends one datagram to 127.0.0.1:port.
bool sendDatagram(int port, const std::string& bytes);

// What a server is started with.
struct ServerSettings {
  std::string fileName = "Sol";
  std::string terminator;  // given when not empty
  std::string dataHandler;
  std::string openHandler;
  std::string closeHandler;
  int encoding = 1;
  bool tls = false;
  halyon::cOpenSSL::Certificates certificates;
};

class ServerHost : public NetHost {
 protected:
  void SetUp() override;

  // The server's id, or the code of its failure.
  static int startTcp(const ServerSettings& settings, int port = 0);
  static int startUdp(const ServerSettings& settings, int port = 0);
  // The port a running server listens on.
  static int portOf(int serverId);

  // The next line (CR LF removed) the peer receives, read byte by byte so nothing after it is
  // taken, making idle calls while it waits; "<none>" when none comes within the wait.
  std::string nextLine(PeerSocket& peer, std::chrono::milliseconds wait = std::chrono::seconds(10));
  // Makes idle calls until `done` holds or the wait runs out.
  template <typename Condition>
  bool idleUntil(Condition done, std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    return eventually(
        [&] {
          idle();
          return done();
        },
        wait);
  }
};

}  // namespace halyon_testing
