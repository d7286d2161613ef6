/*
 * Runs one command as a child process and records its standard output line by line with arrival
 * times. The output pipe is polled against a deadline taken from the start; each chunk read is
 * split on newlines, and every line completed by that chunk gets the same timestamp. When the
 * output ends the child is reaped; when the deadline passes first it is killed and then reaped,
 * and wait4 also supplies its peak memory use.
 */
#include "HostCommand.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace hble::mac::testing {

std::vector<std::string> HostRun::linesStartingWith(const std::string& prefix) const {
  std::vector<std::string> found;
  for (const Line& line : lines) {
    // Compares only at position 0, so this is a prefix test; an empty prefix matches every line.
    if (line.text.rfind(prefix, 0) == 0) found.push_back(line.text);
  }
  return found;
}

HostRun runHost(const std::string& command, const std::vector<std::string>& arguments,
                std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  HostRun run;
  int out[2];
  // With no pipe, the run comes back untouched: no lines, ended false, status -1.
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  std::vector<std::string> words = {command};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid = -1;
  const auto start = Clock::now();
  // The command is used as a path with no PATH search; standard error is not redirected and goes
  // wherever the parent's goes.
  const int spawned = ::posix_spawn(&pid, command.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return run;
  }

  const auto deadline = start + limit;
  std::string pending;
  bool open = true;
  while (open) {
    // Rounded up so that, say, 0.4 ms left becomes a 1 ms poll and not a 0 that would end the loop
    // early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd ready{out[0], POLLIN, 0};
    const int n = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    // A poll that times out leaves open true, which leads to the kill below.
    if (n <= 0) break;
    char chunk[4096];
    const ssize_t got = ::read(out[0], chunk, sizeof chunk);
    if (got <= 0) {
      open = false;
      break;
    }
    const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    pending.append(chunk, static_cast<std::size_t>(got));
    std::size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      run.lines.push_back({pending.substr(0, end), at});
      pending.erase(0, end + 1);
    }
  }
  ::close(out[0]);
  // Killed only when its output had not ended; after end of file, wait4 waits for the child to
  // exit by itself.
  if (open) ::kill(pid, SIGKILL);
  rusage usage{};
  while (::wait4(pid, &run.status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  // A child killed by a signal or reaped after the deadline counts as not ended.
  run.ended = !open && WIFEXITED(run.status);
  run.peakKiB = usage.ru_maxrss;
  return run;
}

}  // namespace hble::mac::testing
