// Receiving throughput of the networking plug-in's connections: a loopback peer sends
// 256 MiB of CRLF-terminated lines to a client connection, and the host side drains them
// with one receive per line, as a data handler calling the receive function does. A minimal
// reader that only moves the same stream into /dev/null sets the pace, over TCP and TLS; socat
// doing the same, when installed, is measured beside it.
// Each transport is measured --runs times (reader and connection in turn, so both see the same
// load) and reported with the medians. Then the cost of 100 idle open connections, in CPU
// time of this process.
//
//   net_throughput [--mib N] [--line-bytes N] [--runs N] [--idle-seconds N] [--only tcp|tls]

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net_plugin/connections/Connection.h"
#include "net_plugin/connections/Registry.h"
#include "net_plugin/sockets/SocketStream.h"
#include "net_plugin/tls/cOpenSSL.h"
#include "support/Loopback.h"
#include "support/TestCertificates.h"

namespace {

using Clock = std::chrono::steady_clock;
using halyon::cOpenSSL;
using halyon_testing::LoopbackListener;
using halyon_testing::PeerSocket;

struct Settings {
  std::size_t bytes = std::size_t{256} << 20;
  std::size_t lineBytes = 1024;
  int idleSeconds = 10;
  int runs = 3;
  // "tcp" or "tls" measures that transport only (and skips the idle measure); empty: both.
  std::string only;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The lines of one send buffer, "00000001 xxxx...\r\n", each lineBytes long.
std::string linesBlock(std::size_t lineBytes, std::size_t blockBytes) {
  std::string block;
  std::string line(lineBytes - 2, 'x');
  for (std::size_t i = 0; block.size() + lineBytes <= blockBytes; ++i) {
    const std::string number = std::to_string(i);
    line.replace(0, number.size(), number);
    block += line;
    block += "\r\n";
  }
  return block;
}

// Sends `total` bytes (whole blocks) on the stream, then ends it.
void sendStream(halyon::SocketStream& stream, const std::string& block, std::size_t total) {
  for (std::size_t sent = 0; sent < total; sent += block.size()) {
    if (!stream.writeAll(block.data(), block.size())) return;
  }
  stream.shutdownTransport();
}

std::size_t roundedTotal(const Settings& settings, const std::string& block) {
  return (settings.bytes + block.size() - 1) / block.size() * block.size();
}

// The serving side: plain, or TLS with a certificate for 127.0.0.1.
class Sender {
 public:
  Sender(bool tls, const std::string& block, std::size_t total)
      : thread_([this, tls, &block, total] {
          PeerSocket socket = listener_.accept();
          if (!socket.valid()) return;
          halyon::SocketStream stream(socket.release());
          if (tls) {
            const auto& pki = halyon_testing::testPki();
            auto context = cOpenSSL::createContext(cOpenSSL::TLS, true);
            if (!context ||
                !cOpenSSL::configureContext(context.get(),
                                            {pki.server.certificate, pki.server.key, ""}, true) ||
                stream.startTlsServer(context.get(), Clock::now() + std::chrono::seconds(10)) != 1) {
              return;
            }
          }
          sendStream(stream, block, total);
        }) {}
  ~Sender() { thread_.join(); }
  int port() const { return listener_.port(); }

 private:
  LoopbackListener listener_;
  std::thread thread_;
};

int connectedSocket(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The pace: read into a buffer, write it to /dev/null.
double minimalReader(bool tls, const std::string& block, std::size_t total) {
  Sender sender(tls, block, total);
  const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const auto start = Clock::now();
  const int fd = connectedSocket(sender.port());
  std::vector<char> buffer(std::size_t{64} * 1024);
  std::size_t received = 0;
  SSL_CTX* context = nullptr;
  SSL* ssl = nullptr;
  if (tls) {
    context = SSL_CTX_new(TLS_client_method());
    ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) != 1) received = 0;
  }
  for (;;) {
    const long n = tls ? SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()))
                       : ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    received += static_cast<std::size_t>(n);
    if (::write(devNull, buffer.data(), static_cast<std::size_t>(n)) < 0) break;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (ssl) SSL_free(ssl);
  if (context) SSL_CTX_free(context);
  ::close(fd);
  ::close(devNull);
  return received == total ? static_cast<double>(received) / seconds : 0;
}

// socat moving the same stream into /dev/null; 0 when it is not installed or failed. It only
// sets a pace, so it does not check the test certificate.
double socatReader(bool tls, const std::string& block, std::size_t total) {
  Sender sender(tls, block, total);
  std::string from = tls ? "OPENSSL:127.0.0.1:" : "TCP:127.0.0.1:";
  from += std::to_string(sender.port());
  if (tls) from += ",verify=0";
  std::string program = "socat", direction = "-u", to = "OPEN:/dev/null";
  char* arguments[] = {program.data(), direction.data(), from.data(), to.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, "socat", &actions, nullptr, arguments, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    // Nobody connects: the sender gives up once its listener closes.
    const halyon_testing::PeerSocket knock(connectedSocket(sender.port()));
    return 0;
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? static_cast<double>(total) / seconds : 0;
}

fmx::Text emptyText() { return fmx::Text(); }

// Through a connection: every line taken with one receive, as text.
double throughConnection(bool tls, const std::string& block, std::size_t total, std::size_t lineBytes,
                         std::size_t& lines) {
  Sender sender(tls, block, total);
  const auto start = Clock::now();
  auto connection = std::make_shared<halyon::Connection>(
      cOpenSSL::TLS, cOpenSSL::Certificates{"", "", halyon_testing::testPki().authority.certificate},
      tls);
  if (connection->connectTo("127.0.0.1", sender.port(), 0, 1, emptyText(), false, 10, 600,
                            emptyText(), emptyText(), emptyText()) <= 0 ||
      !connection->StartRecvThread()) {
    return 0;
  }
  halyon::addConnection(connection);
  std::size_t received = 0;
  lines = 0;
  fmx::Text line;
  for (;;) {
    const long n = connection->receiveData(line, emptyText(), false, -1, 10);
    if (n < 0) break;
    received += static_cast<std::size_t>(n) + 2;
    ++lines;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  halyon::closeConnection(connection);
  const bool whole = received == total && lines == total / lineBytes;
  return whole ? static_cast<double>(received) / seconds : 0;
}

double cpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// CPU time of this process, in percent of one core, while 100 connections sit idle.
double idleConnectionsCost(int seconds) {
  LoopbackListener listener(128);
  std::vector<PeerSocket> peers;
  for (int i = 0; i < 100; ++i) {
    auto connection = std::make_shared<halyon::Connection>(cOpenSSL::TLS, cOpenSSL::Certificates{},
                                                           false);
    fmx::Text onData;
    onData.Assign("OnData", fmx::Text::kUtf8);
    fmx::Text file;
    file.Assign("Sol.fmp12", fmx::Text::kUtf8);
    if (connection->connectTo("127.0.0.1", listener.port(), 0, 1, emptyText(), false, 10, 600,
                              file, onData, emptyText()) <= 0 ||
        !connection->StartRecvThread()) {
      return -1;
    }
    halyon::addConnection(connection);
    peers.push_back(listener.accept());
  }
  const double before = cpuSeconds();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double used = cpuSeconds() - before;
  for (const auto& connection : halyon::connectionsSnapshot()) halyon::closeConnection(connection);
  return 100.0 * used / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--mib") == 0) {
      settings.bytes = std::strtoull(argv[i + 1], nullptr, 10) << 20;
    } else if (std::strcmp(argv[i], "--line-bytes") == 0) {
      settings.lineBytes = std::strtoull(argv[i + 1], nullptr, 10);
    } else if (std::strcmp(argv[i], "--runs") == 0) {
      settings.runs = std::atoi(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--only") == 0) {
      settings.only = argv[i + 1];
    } else if (std::strcmp(argv[i], "--idle-seconds") == 0) {
      settings.idleSeconds = std::atoi(argv[i + 1]);
    } else {
      std::fprintf(stderr, "usage: net_throughput [--mib N] [--line-bytes N] [--runs N] [--idle-seconds N] [--only tcp|tls]\n");
      return 2;
    }
  }
  if (settings.lineBytes < 12) settings.lineBytes = 12;
  if (settings.runs < 1) settings.runs = 1;
  halyon::startScheduling();
  halyon::startTimeouts();
  cOpenSSL::initOpenssl();
  const std::string block = linesBlock(settings.lineBytes, std::size_t{256} * 1024);
  const std::size_t total = roundedTotal(settings, block);

  std::printf("net_throughput: %zu MiB of %zu-byte CRLF lines, one receive per line\n",
              total >> 20, settings.lineBytes);
  for (const bool tls : {false, true}) {
    const char* kind = tls ? "tls" : "tcp";
    if (!settings.only.empty() && settings.only != kind) continue;
    std::vector<double> paces, socats, connections, ratios, socatRatios;
    for (int run = 1; run <= settings.runs; ++run) {
      const double pace = minimalReader(tls, block, total);
      const double socat = socatReader(tls, block, total);
      std::size_t lines = 0;
      const double connection = throughConnection(tls, block, total, settings.lineBytes, lines);
      paces.push_back(pace);
      socats.push_back(socat);
      connections.push_back(connection);
      ratios.push_back(pace > 0 ? connection / pace : 0);
      socatRatios.push_back(socat > 0 ? connection / socat : 0);
      std::printf("  %s run %d: minimal reader %.0f MiB/s, socat %.0f MiB/s, connection %.0f MiB/s "
                  "(%zu receives): %.2fx the minimal reader, %.2fx socat\n",
                  kind, run, pace / (1 << 20), socat / (1 << 20), connection / (1 << 20), lines,
                  ratios.back(), socatRatios.back());
    }
    std::printf("  %s medians of %d runs: minimal reader %.0f MiB/s, socat %.0f MiB/s, connection "
                "%.0f MiB/s: %.2fx the minimal reader, %.2fx socat (goal: at least %.1fx)\n",
                kind, settings.runs, median(paces) / (1 << 20), median(socats) / (1 << 20),
                median(connections) / (1 << 20), median(ratios), median(socatRatios),
                tls ? 0.7 : 0.8);
    if (median(socats) == 0) std::printf("  (socat is not installed: no figure for it)\n");
    std::printf("result %s_reader_mib_s %.1f\n", kind, median(paces) / (1 << 20));
    std::printf("result %s_socat_mib_s %.1f\n", kind, median(socats) / (1 << 20));
    std::printf("result %s_connection_mib_s %.1f\n", kind, median(connections) / (1 << 20));
    std::printf("result %s_ratio %.3f\n", kind, median(ratios));
    std::printf("result %s_socat_ratio %.3f\n", kind, median(socatRatios));
  }
  if (!settings.only.empty()) {
    halyon::stopScheduling();
    halyon::stopTimeouts();
    return 0;
  }
  const double idleCost = idleConnectionsCost(settings.idleSeconds);
  std::printf("  100 idle connections: %.3f%% of one core over %d s (goal: under 1%%)\n", idleCost,
              settings.idleSeconds);
  std::printf("result idle_100_connections_cpu_percent %.3f\n", idleCost);
  halyon::stopScheduling();
  halyon::stopTimeouts();
  return 0;
}
