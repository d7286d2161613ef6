// Halyon.fmx in the fmhost command with a low descriptor limit, as a desktop host often runs:
// peers that come and go, and peers that hold every descriptor the host has, must neither
// starve the host nor make its server spin. The host is a process of its own, watched from
// outside through /proc.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "PluginSession.h"
#include "support/Loopback.h"

extern char** environ;

namespace halyon_testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kDescriptorLimit = 64;
const std::string kGreeting = "Welcome to Halyon\r\n";

// How the host is started: its descriptor limit, its server's options and what the scripts of
// its file do.
struct HostSetup {
  int descriptorLimit = kDescriptorLimit;
  // A calculation: the options text of Hyon_StartServer.
  std::string serverOptions = "\"\"";
  // --on-script arguments, NAME=CALCULATION, for scripts of the file besides Noop.
  std::vector<std::string> onScripts;
  // How long the host's first idle calls start no script (they come while one is running).
  int scriptsHeldSeconds = 0;
};

// fmhost with Halyon.fmx and a TCP server on `port` (id 1), under the descriptor limit, printing
// the number of open connections every 0.2 s for about 30 s (after the time scripts are held).
// Killed when the test ends.
class LimitedHost {
 public:
  explicit LimitedHost(int port, const HostSetup& setup = HostSetup()) {
    std::string scripts = "Noop";
    for (const std::string& onScript : setup.onScripts) {
      scripts += "," + onScript.substr(0, onScript.find('='));
    }
    std::vector<std::string> words = {
        "/bin/sh",
        "-c",
        "ulimit -n " + std::to_string(setup.descriptorLimit) + " && exec \"$0\" \"$@\"",
        FMHOST_COMMAND,
        "--plugin",
        HALYON_FMX_PATH,
        "--file",
        "file:/Users/demo/Sol.fmp12=" + scripts};
    for (const std::string& onScript : setup.onScripts) {
      words.insert(words.end(), {"--on-script", onScript});
    }
    words.insert(words.end(), {"-e", "Hyon_StartServer ( " + std::to_string(port) + " ; " +
                                         setup.serverOptions + " )"});
    if (setup.scriptsHeldSeconds > 0) {
      words.insert(words.end(), {"--idle", std::to_string(setup.scriptsHeldSeconds) + ":3"});
    }
    for (int round = 0; round < 150; ++round) {
      words.insert(words.end(), {"--idle", "0.2", "-e", "Hyon_Get ( \"open-connections\" )"});
    }
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (::posix_spawn(&pid_, "/bin/sh", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    output_ = out[0];
  }
  ~LimitedHost() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) ::close(output_);
  }
  LimitedHost(const LimitedHost&) = delete;
  LimitedHost& operator=(const LimitedHost&) = delete;

  // The next line the host printed, waiting for it up to `wait`; empty when none came.
  std::string nextLine(std::chrono::milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    for (;;) {
      const std::size_t end = pending_.find('\n');
      if (end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd ready{output_, POLLIN, 0};
      if (left.count() < 0 || ::poll(&ready, 1, static_cast<int>(left.count())) != 1) return "";
      char buffer[512];
      const ssize_t got = ::read(output_, buffer, sizeof buffer);
      if (got <= 0) return "";
      pending_.append(buffer, static_cast<std::size_t>(got));
    }
  }
  // Every line printed so far, without waiting.
  std::vector<std::string> linesSoFar() {
    std::vector<std::string> lines;
    for (std::string line = nextLine(0ms); !line.empty(); line = nextLine(0ms)) {
      lines.push_back(line);
    }
    return lines;
  }

  int descriptors() const {
    int count = 0;
    for (const auto& entry : listDirectory("/proc/" + std::to_string(pid_) + "/fd")) {
      count += entry[0] != '.';
    }
    return count;
  }
  int threads() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
    }
    return -1;
  }
  // User and system CPU time so far.
  std::chrono::milliseconds cpuTime() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command name, which is in parentheses and may hold spaces.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int number = 3; fields >> field && number <= 15; ++number) {
      if (number == 14 || number == 15) ticks += std::atol(field.c_str());
    }
    return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
  }
  bool started() const { return pid_ > 0 && output_ >= 0; }

  // Sets the host's (soft) descriptor limit.
  bool limitDescriptorsTo(int limit) const {
    rlimit value{};
    if (::prlimit(pid_, RLIMIT_NOFILE, nullptr, &value) != 0) return false;
    value.rlim_cur = static_cast<rlim_t>(limit);
    return ::prlimit(pid_, RLIMIT_NOFILE, &value, nullptr) == 0;
  }
  // Lowers the limit to the lowest free descriptor number: the host can open no more.
  bool limitDescriptorsToOpenOnes() const {
    std::vector<int> open;
    for (const auto& entry : listDirectory("/proc/" + std::to_string(pid_) + "/fd")) {
      if (entry[0] != '.') open.push_back(std::atoi(entry.c_str()));
    }
    int lowestFree = 0;
    while (std::find(open.begin(), open.end(), lowestFree) != open.end()) ++lowestFree;
    return limitDescriptorsTo(lowestFree);
  }

 private:
  static std::vector<std::string> listDirectory(const std::string& path);

  pid_t pid_ = -1;
  int output_ = -1;
  std::string pending_;
};

std::vector<std::string> LimitedHost::listDirectory(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* directory = ::opendir(path.c_str())) {
    while (const dirent* entry = ::readdir(directory)) names.emplace_back(entry->d_name);
    ::closedir(directory);
  }
  return names;
}

// A peer that connected and was greeted, or an invalid socket when no greeting came in time.
PeerSocket greetedPeer(int port, std::chrono::milliseconds wait) {
  PeerSocket peer = connectToLoopback(port);
  if (!peer.valid() || peer.readExactly(kGreeting.size(), wait) != kGreeting) return PeerSocket();
  return peer;
}

// Starts the host and waits for its server; the baseline is taken before any peer came.
struct Baseline {
  int descriptors = 0;
  int threads = 0;
};
Baseline startedHost(LimitedHost& host) {
  EXPECT_TRUE(host.started());
  // A host built with sanitizers takes a while to load.
  EXPECT_EQ(host.nextLine(30s), "1") << "the server did not start";
  return {host.descriptors(), host.threads()};
}

// One peer after the other connects, reads the greeting and leaves, many more than the host has
// descriptors: each finished connection gives back its descriptor and threads at once, so
// every peer is greeted and the host stays near its baseline all the while.
TEST(DescriptorLimit, PeersThatComeAndGoLeaveTheHostAsItWas) {
  const int port = unusedPort();
  LimitedHost host(port);
  const Baseline baseline = startedHost(host);
  ASSERT_GT(baseline.descriptors, 0);

  constexpr int kPeers = 5 * kDescriptorLimit;
  int greeted = 0;
  int mostDescriptors = 0;
  int mostThreads = 0;
  int mostOpen = 0;
  // About 250 peers a second: the old round every 3 s would let 750 connections pile up.
  constexpr auto kPace = 4ms;
  const auto from = Clock::now();
  const auto deadline = from + 60s;
  while (greeted < kPeers && Clock::now() < deadline) {
    std::this_thread::sleep_until(from + greeted * kPace);
    if (!greetedPeer(port, 5s).valid()) break;
    ++greeted;
    mostDescriptors = std::max(mostDescriptors, host.descriptors());
    mostThreads = std::max(mostThreads, host.threads());
    for (const std::string& open : host.linesSoFar())
      mostOpen = std::max(mostOpen, std::atoi(open.c_str()));
  }
  EXPECT_EQ(greeted, kPeers) << "a peer was not greeted: the host ran out of descriptors";
  // Only the few connections that are ending when a look is taken, with room for a busy
  // machine: far from the limit, which connections left to the reaper's round reach at once.
  EXPECT_LE(mostDescriptors, baseline.descriptors + 16);
  EXPECT_LE(mostThreads, baseline.threads + 32);
  EXPECT_LE(mostOpen, 8);
  EXPECT_TRUE(eventually([&] { return host.descriptors() == baseline.descriptors; }, 5s))
      << host.descriptors() << " descriptors, " << baseline.descriptors << " at the start";
  EXPECT_TRUE(eventually([&] { return host.threads() == baseline.threads; }, 5s))
      << host.threads() << " threads, " << baseline.threads << " at the start";
  // The count the host gives once they have all gone.
  std::string open;
  for (int line = 0; line < 15 && open != "0"; ++line) open = host.nextLine(3s);
  EXPECT_EQ(open, "0");
}

// Peers hold connections, and the host's limit is then lowered to what it has open: the next
// peer waits in the listener's backlog while the server rests between tries instead of
// spinning, and it is greeted once there are descriptors again. (The limit is lowered from
// outside rather than reached by accepting, so that no thread starts while the host has no
// descriptor left: the sanitizers' own checks need one then.)
TEST(DescriptorLimit, AServerOutOfDescriptorsRestsAndGoesOnWhenTheyAreFree) {
  const int port = unusedPort();
  LimitedHost host(port);
  const Baseline baseline = startedHost(host);
  ASSERT_GT(baseline.descriptors, 0);

  std::vector<PeerSocket> holders;
  while (host.descriptors() < kDescriptorLimit - 16) {
    PeerSocket peer = greetedPeer(port, 5s);
    ASSERT_TRUE(peer.valid()) << "peer " << holders.size() << " was not greeted";
    holders.push_back(std::move(peer));
  }
  ASSERT_TRUE(host.limitDescriptorsToOpenOnes());
  PeerSocket waiting = connectToLoopback(port);
  ASSERT_TRUE(waiting.valid());

  const auto spentBefore = host.cpuTime();
  const auto from = Clock::now();
  // Without a descriptor to accept with, the peer stays in the backlog, ungreeted.
  EXPECT_TRUE(waiting.staysQuiet(1500ms));
  const auto window = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from);
  const auto spent = host.cpuTime() - spentBefore;
  // A spinning server thread alone would take most of the window.
  EXPECT_LT(spent.count(), window.count() / 4)
      << spent.count() << " ms of CPU in " << window.count() << " ms without descriptors";

  ASSERT_TRUE(host.limitDescriptorsTo(kDescriptorLimit));
  EXPECT_EQ(waiting.readExactly(kGreeting.size(), 5s), kGreeting);
  holders.clear();
  waiting.close();
  EXPECT_TRUE(greetedPeer(port, 5s).valid());
  EXPECT_TRUE(eventually([&] { return host.descriptors() == baseline.descriptors; }, 5s))
      << host.descriptors() << " descriptors, " << baseline.descriptors << " at the start";
  EXPECT_TRUE(eventually([&] { return host.threads() == baseline.threads; }, 5s))
      << host.threads() << " threads, " << baseline.threads << " at the start";
}

// The port a peer speaks from, as the host sees it.
int localPort(const PeerSocket& peer) {
  sockaddr_in own{};
  socklen_t length = sizeof own;
  if (::getsockname(peer.fd(), reinterpret_cast<sockaddr*>(&own), &length) != 0) return -1;
  return ntohs(own.sin_port);
}

// A peer that was greeted, sent a line and got its answer; invalid when something did not come.
PeerSocket answeredPeer(int port) {
  PeerSocket peer = greetedPeer(port, 10s);
  if (!peer.valid() || !peer.sendAll("HELLO\r\n") || peer.readExactly(7, 10s) != "ERROR\r\n") {
    return PeerSocket();
  }
  return peer;
}

// Peers that send a line and leave while the host runs a script, longer than the reaper's round:
// the close handler of each, started at the first idle call after that, when its connection has
// long ended and given back its descriptor, still reads the connection's addresses, as the close
// handler of a connection the plug-in opened does.
TEST(DescriptorLimit, ACloseHandlerStillReadsItsEndedServerConnection) {
  const int port = unusedPort();
  HostSetup setup;
  setup.serverOptions = "\"closehandler=Closed\"";
  setup.scriptsHeldSeconds = 4;
  setup.onScripts = {
      "Closed=Hyon_Get ( \"remote-ip\" ; Get ( ScriptParameter ) ) & \":\" & "
      "Hyon_Get ( \"remote-port\" ; Get ( ScriptParameter ) )"};
  LimitedHost host(port, setup);
  startedHost(host);

  std::vector<std::string> peers;
  for (int count = 0; count < 3; ++count) {
    PeerSocket peer = greetedPeer(port, 10s);
    ASSERT_TRUE(peer.valid()) << "peer " << count << " was not greeted";
    peers.push_back("127.0.0.1:" + std::to_string(localPort(peer)));
    ASSERT_TRUE(peer.sendAll("HELLO\r\n"));
    ASSERT_EQ(peer.readExactly(7, 10s), "ERROR\r\n");
  }

  std::vector<std::string> read;
  const auto deadline = Clock::now() + 30s;
  while (read.size() < peers.size() && Clock::now() < deadline) {
    const std::string line = host.nextLine(1s);
    if (line.rfind("on-script\t", 0) == 0) read.push_back(line.substr(line.find('\t') + 1));
  }
  std::sort(peers.begin(), peers.end());
  std::sort(read.begin(), read.end());
  EXPECT_EQ(read, peers);
}

// 600 peers, 50 at a time, under a limit of 128 descriptors: the peers of each batch are
// greeted, send a line, get their answers and leave at once. A connection gives its descriptor
// back as it is closed, before its threads are gone, so the host never holds descriptors beyond
// its threads (a live connection has one descriptor and two), even while it closes a whole
// batch, and is back to its baseline soon after the last peer has left.
TEST(DescriptorLimit, PeersLeavingInBatchesLeaveNoDescriptorsBehind) {
  const int port = unusedPort();
  HostSetup setup;
  setup.descriptorLimit = 128;
  LimitedHost host(port, setup);
  const Baseline baseline = startedHost(host);
  ASSERT_GT(baseline.descriptors, 0);

  std::atomic<bool> watching{true};
  std::atomic<int> mostBeyond{0};
  std::thread watcher([&] {
    while (watching.load()) {
      const int threads = host.threads() - baseline.threads;
      const int beyond = host.descriptors() - baseline.descriptors - threads;
      mostBeyond.store(std::max(mostBeyond.load(), beyond));
      std::this_thread::sleep_for(200us);
    }
  });
  constexpr int kBatches = 12;
  constexpr int kAtATime = 50;
  int served = 0;
  for (int batch = 0; batch < kBatches; ++batch) {
    // One after the other, so that they do not overflow the listener's backlog.
    std::vector<PeerSocket> peers;
    for (int count = 0; count < kAtATime; ++count) {
      PeerSocket peer = answeredPeer(port);
      if (peer.valid()) ++served;
      peers.push_back(std::move(peer));
    }
    // Here the batch leaves, all at once.
  }
  const auto left = Clock::now();
  const bool backToBaseline =
      eventually([&] { return host.descriptors() == baseline.descriptors; }, 10s);
  const auto settled = Clock::now() - left;
  watching.store(false);
  watcher.join();

  EXPECT_EQ(served, kBatches * kAtATime) << "a peer was not served";
  // Room for the looks at threads and descriptors, taken one after the other on a busy
  // machine; a descriptor kept until the reaper has closed the connection and ended its pass
  // counts for nearly every peer of a batch.
  EXPECT_LE(mostBeyond.load(), 12) << "descriptors held beyond the threads";
  EXPECT_TRUE(backToBaseline && settled <= 2s)
      << host.descriptors() << " descriptors, " << baseline.descriptors << " at the start, after "
      << std::chrono::duration_cast<std::chrono::milliseconds>(settled).count() << " ms";
  EXPECT_TRUE(eventually([&] { return host.threads() == baseline.threads; }, 5s))
      << host.threads() << " threads, " << baseline.threads << " at the start";
}

}  // namespace
}  // namespace halyon_testing
