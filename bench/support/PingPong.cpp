/*
 * Times raw loopback round trips of fixed sizes against an in-process server thread that accepts
 * one connection. It then reads exactly requestBytes and sends the fixed answer on each turn until
 * either side fails. The destructor shuts the listener so a still-blocked accept returns and the
 * thread can be joined.
 */
#include "PingPong.h"

namespace bench {

PingPongServer::PingPongServer(std::size_t requestBytes, std::size_t responseBytes)
    : answer_(responseBytes, 'x'), thread_([this, requestBytes] {
        Connection peer = listener_.accept();
        std::string request;
        while (peer.connected()) {
          request.clear();
          if (!peer.receiveExactly(requestBytes, request) || !peer.sendAll(answer_)) break;
        }
      }) {}

PingPongServer::~PingPongServer() {
  listener_.shutdown();
  thread_.join();
}

Latencies measurePingPong(std::size_t requestBytes, std::size_t responseBytes, int warmUp,
                          int requests, bool& failed) {
  PingPongServer server(requestBytes, responseBytes);
  Connection connection = Connection::open(server.port());
  const std::string request(requestBytes, 'q');
  std::string answer;
  Latencies latencies;
  latencies.samples.reserve(static_cast<std::size_t>(requests));
  failed = !connection.connected();
  for (int i = 0; i < warmUp + requests && !failed; ++i) {
    answer.clear();
    const auto start = Clock::now();
    failed = !connection.sendAll(request) || !connection.receiveExactly(responseBytes, answer);
    const auto spent = Clock::now() - start;
    // Warm-up turns are timed but their samples are not kept.
    if (i >= warmUp) latencies.samples.push_back(microseconds(spent));
  }
  connection.close();
  return latencies;
}

}  // namespace bench
