#pragma once

#include <cstddef>
#include <string>
#include <thread>

#include "Sockets.h"
#include "Stats.h"

namespace bench {

// Echoes fixed-size exchanges on a loopback port: reads `requestBytes`, answers
// `responseBytes`, until the client goes.
class PingPongServer {
 public:
  PingPongServer(std::size_t requestBytes, std::size_t responseBytes);
  ~PingPongServer();
  PingPongServer(const PingPongServer&) = delete;
  PingPongServer& operator=(const PingPongServer&) = delete;

  int port() const { return listener_.port(); }

 private:
  Listener listener_;
  std::string answer_;
  std::thread thread_;
};

// `warmUp` + `requests` ping-pong exchanges of these sizes on one connection with
// TCP_NODELAY, the warm-up left out: the floor of any request/answer on this machine.
// `failed` is set when an exchange breaks off.
Latencies measurePingPong(std::size_t requestBytes, std::size_t responseBytes, int warmUp,
                          int requests, bool& failed);

}  // namespace bench
