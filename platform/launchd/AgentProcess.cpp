/*
 * Starts, watches and stops agent programs as detached child processes. Each one is told apart
 * from a later holder of its pid by the start time read from /proc. startAgent spawns the program
 * and records its pid together with that start time. isRunning and stopAgent re-read /proc and act
 * only while the start time still matches. stopAgent works through a pid descriptor, so its
 * signals cannot reach a process that took the pid over after the match was checked.
 */
#include "launchd/AgentProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace launchd {
namespace {

// Fields 3 (state) and 22 (start time) of /proc/PID/stat; the command name in field 2 may
// hold blanks and parentheses, so the fields are counted from its closing parenthesis.
struct ProcStat {
  char state = '?';
  unsigned long long startTime = 0;
};

// Answers nullopt when the file is missing (the process is gone) or unreadable, when it has no
// closing parenthesis, or when it ends before field 22.
std::optional<ProcStat> readStat(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!file || !std::getline(file, line)) return std::nullopt;
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // Parsing restarts after the last ")", so a name such as "a) b" cannot shift the fields; the
  // first token read is field 3.
  std::istringstream fields(line.substr(close + 1));
  ProcStat stat;
  fields >> stat.state;
  std::string skipped;
  // Reads and drops fields 4 through 21, eighteen tokens, which leaves field 22 next.
  for (int field = 4; field < 22; ++field) fields >> skipped;
  fields >> stat.startTime;
  if (!fields) return std::nullopt;
  return stat;
}

// A descriptor that refers to this very process, however its pid is reused later.
int openProcess(const AgentProcess& process) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, process.pid, 0));
  if (fd < 0) return -1;
  // The start time is checked after the descriptor is opened. If it still matches then, the
  // descriptor holds the recorded process, even when the pid is reused afterwards.
  const std::optional<ProcStat> stat = readStat(process.pid);
  if (!stat || stat->startTime != process.startTime) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Waits until the process behind `pidfd` has ended, at most `timeout`.
bool awaitExit(int pidfd, std::chrono::milliseconds timeout) {
  // A pid descriptor becomes readable once its process has ended.
  pollfd ended{pidfd, POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&ended, 1, static_cast<int>(timeout.count()));
    if (ready > 0) return true;
    if (ready == 0) return false;
    // A signal interrupting poll restarts the wait with the whole timeout; any other poll failure
    // counts as not ended.
    if (errno != EINTR) return false;
  }
}

}  // namespace

std::optional<AgentProcess> startAgent(const AgentDefinition& agent, std::string& error) {
  // The child gets only this PATH plus the agent's variables; nothing is inherited from this
  // process's environment.
  std::vector<std::string> environment{"PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
  for (const auto& [name, value] : agent.environmentVariables) {
    environment.emplace_back(name).append("=").append(value);
  }
  // argv and envp point into strings owned by `agent` and `environment`, which stay alive until
  // posix_spawn returns.
  std::vector<char*> argv;
  argv.reserve(agent.programArguments.size() + 1);
  for (const std::string& argument : agent.programArguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // Descriptors 0, 1 and 2 are opened on /dev/null in the child: read-only for input, write-only
  // for output and errors.
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawn_file_actions_addchdir_np(&actions, "/");
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // These signals start at their default action in the child, whatever this process set for them;
  // the empty mask unblocks every signal.
  for (const int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  // posix_spawn answers an error number instead of setting errno, and takes argv[0] as a path
  // without searching PATH.
  const int failed =
      ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): glibc's strerror keeps its text per thread
    error = agent.programArguments[0] + ": " + std::strerror(failed);
    return std::nullopt;
  }
  // The start time is read at once; if the child's /proc entry cannot be read, no record can be
  // made.
  const std::optional<ProcStat> stat = readStat(pid);
  if (!stat) {
    error = "the started program vanished";
    return std::nullopt;
  }
  return AgentProcess{pid, stat->startTime};
}

bool isRunning(const AgentProcess& process) {
  if (process.pid <= 0) return false;
  const std::optional<ProcStat> stat = readStat(process.pid);
  // A process in state Z (zombie) or X (dead) counts as ended even though /proc still lists it.
  return stat && stat->startTime == process.startTime && stat->state != 'Z' && stat->state != 'X';
}

bool stopAgent(const AgentProcess& process, std::chrono::milliseconds grace) {
  if (process.pid <= 0) return true;
  const int pidfd = openProcess(process);
  if (pidfd < 0) return true;  // already gone, or the pid now names another process
  bool stopped = false;
  // ESRCH means the process ended between opening the descriptor and the signal. Any other send
  // failure still falls through to waiting.
  if (::syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0) != 0 && errno == ESRCH) {
    stopped = true;
  } else {
    stopped = awaitExit(pidfd, grace);
    // SIGKILL follows after the grace period, and the same grace bounds the wait for it, so the
    // whole stop takes at most twice `grace`.
    if (!stopped) {
      ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
      stopped = awaitExit(pidfd, grace);
    }
  }
  ::close(pidfd);
  return stopped;
}

}  // namespace launchd
