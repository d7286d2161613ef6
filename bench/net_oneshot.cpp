// The one-shot request/reply of Hyon_Send (connect, send a line, read the reply, close),
// called through the stand-in host with the plug-in loaded in-process, against a loopback
// echo server; compared in the same run with a minimal C client doing connect, send, read and
// close with the same server.
//
//   net_oneshot [--calls N]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "fmhost/Host.h"

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  return address;
}

// Accepts one connection at a time: reads a line, sends it back, and closes once the client
// has closed.
class EchoServer {
 public:
  // Binds to port 0, then reads the port the kernel chose back with getsockname, so port_ is set
  // before the serving thread starts.
  EchoServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = loopback(0);
    // Without its address there is no server: port() stays 0 and every client fails.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    ::listen(listener_, 64);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting down the listener makes a blocked accept return with an error, so serve sees
  // stopping_ and leaves its loop; the join comes before close so the thread never uses a closed
  // descriptor.
  ~EchoServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  // Serves clients strictly one after another: a second client waits in the listen backlog until
  // the first has closed.
  void serve() {
    char buffer[4096];
    while (!stopping_) {
      const int peer = ::accept(listener_, nullptr, nullptr);
      if (peer < 0) continue;
      const int on = 1;
      ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      std::string line;
      // A line may arrive split over several recv calls, so bytes are collected until CRLF
      // appears; if the client closes or fails first, whatever was collected, possibly nothing, is
      // sent back.
      while (line.find("\r\n") == std::string::npos) {
        const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
      }
      ::send(peer, line.data(), line.size(), MSG_NOSIGNAL);
      // Drains until the client closes or fails, so the server closes only after the client has
      // finished with the connection.
      while (::recv(peer, buffer, sizeof buffer, 0) > 0) {
      }
      ::close(peer);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// connect, send, read until the line's end, close.
bool minimalClient(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  const sockaddr_in address = loopback(port);
  // The call counts only if connect succeeds and a single send writes the whole request; a short
  // send is treated as failure.
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                static_cast<ssize_t>(request.size());
  std::string reply;
  char buffer[4096];
  // Reads until the reply holds CRLF; the reply must then equal the request byte for byte, CRLF
  // included.
  while (ok && reply.find("\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ok && reply == request;
}

// For example, 2000 calls in 0.5 s give 4000 calls a second.
double callsPerSecond(int calls, Clock::duration elapsed) {
  return calls / std::chrono::duration<double>(elapsed).count();
}

}  // namespace

int main(int argc, char** argv) {
  int calls = 2000;
  // Arguments are read in pairs; unknown flags are skipped, and a lone last argument is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--calls") == 0) calls = std::atoi(argv[i + 1]);
  }
  EchoServer echo;

  fmhost::Host host;
  host.openFile("file:/Users/demo/Bench.fmp12", {});
  std::string error;
  fmhost::PluginModule* plugin = host.load(HALYON_FMX_PATH, error);
  if (!plugin || !fmhost::Host::initSucceeded(host.init(*plugin))) {
    std::fprintf(stderr, "net_oneshot: cannot load the plug-in: %s\n", error.c_str());
    return 1;
  }
  const std::string calculation =
      "Hyon_Send ( \"127.0.0.1\" ; " + std::to_string(echo.port()) + " ; \"\" ; \"PING 0123456789\" )";

  auto start = Clock::now();
  for (int i = 0; i < calls; ++i) {
    // A call passes only when the result is the sent line ending in a carriage return with no line
    // feed, which is what this comparison demands.
    if (host.evaluate(calculation).text() != "PING 0123456789\r") {
      std::fprintf(stderr, "net_oneshot: call %d got a wrong reply\n", i);
      return 1;
    }
  }
  const auto pluginTime = Clock::now() - start;

  // The minimal client runs after the plug-in loop against the same server, so the two never share
  // it.
  start = Clock::now();
  for (int i = 0; i < calls; ++i) {
    if (!minimalClient(echo.port(), "PING 0123456789\r\n")) {
      std::fprintf(stderr, "net_oneshot: minimal client call %d failed\n", i);
      return 1;
    }
  }
  const auto minimalTime = Clock::now() - start;

  const double plugin_rate = callsPerSecond(calls, pluginTime);
  const double minimal_rate = callsPerSecond(calls, minimalTime);
  std::printf("Hyon_Send one-shot: %d calls, %.0f calls/s, %.1f us per call\n", calls, plugin_rate,
              1e6 / plugin_rate);
  std::printf("minimal C client:   %d calls, %.0f calls/s, %.1f us per call\n", calls,
              minimal_rate, 1e6 / minimal_rate);
  std::printf("result oneshot_calls_per_s %.0f\n", plugin_rate);
  std::printf("result minimal_calls_per_s %.0f\n", minimal_rate);
  // Equals pluginTime / minimalTime: with the plug-in at 4000 calls/s and the minimal client at
  // 8000, it prints 2.000, each plug-in call taking twice as long.
  std::printf("result oneshot_time_ratio %.3f\n", minimal_rate / plugin_rate);
  return 0;
}
