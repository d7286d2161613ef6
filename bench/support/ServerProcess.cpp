/*
 * Spawns a server program with its stdout sent into a pipe, and runs a reader thread that splits
 * that output into timestamped lines under mutex_. waitUntilServing blocks on changed_ until the
 * wanted line appears or the output ends, then polls the port with connections. timeOf reports
 * when a line arrived, relative to the spawn. The destructor sends SIGTERM, reaps the child, then
 * joins the reader, which finishes at end of file on the pipe.
 */
#include "ServerProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "Sockets.h"

extern char** environ;

namespace bench {

ServerProcess::ServerProcess(const std::string& program, const std::vector<std::string>& arguments,
                             const std::vector<std::string>& environment) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  std::vector<std::string> argumentTexts{program};
  argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(argumentTexts.size() + 1);
  for (auto& text : argumentTexts) argv.push_back(text.data());
  argv.push_back(nullptr);
  // Extra entries come first, followed by every inherited entry of environ.
  std::vector<std::string> environmentTexts(environment);
  for (char** entry = environ; *entry != nullptr; ++entry) environmentTexts.emplace_back(*entry);
  std::vector<char*> envp;
  envp.reserve(environmentTexts.size() + 1);
  for (auto& text : environmentTexts) envp.push_back(text.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The dup2 copy on stdout is not close-on-exec, while both original pipe ends close at exec.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  startedAt_ = std::chrono::steady_clock::now();
  if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
    pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  reader_ = std::thread([this, fd = out[0]] { readOutput(fd); });
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  reader_.join();
}

void ServerProcess::readOutput(int fd) {
  std::string pending;
  char chunk[65536];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got <= 0) break;
    pending.append(chunk, static_cast<std::size_t>(got));
    std::size_t end;
    std::lock_guard lock(mutex_);
    bool added = false;
    // Only the first lines are kept: the start-up announcements, not one line per request.
    while ((end = pending.find('\n')) != std::string::npos) {
      // Lines past the hundredth are still drained from the pipe, so the child is not held up on a
      // full pipe, but they are not stored.
      if (lines_.size() < 100) {
        lines_.emplace_back(pending.substr(0, end), std::chrono::steady_clock::now());
        added = true;
      }
      pending.erase(0, end + 1);
    }
    if (added) changed_.notify_all();
  }
  ::close(fd);
  std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

bool ServerProcess::waitUntilServing(const std::string& line, int port,
                                     std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  {
    std::unique_lock lock(mutex_);
    const auto seen = [&] {
      return ended_ || std::any_of(lines_.begin(), lines_.end(),
                                   [&](const auto& entry) { return entry.first == line; });
    };
    // wait_until returns the predicate's value, so a timeout gives false; an ended output also
    // gives false even when the line was seen.
    if (!changed_.wait_until(lock, deadline, seen) || ended_) return false;
  }
  // The program announces its port just before it binds it: a connection shows when it is
  // bound, and there is nothing to wait on for that but retrying.
  while (std::chrono::steady_clock::now() < deadline) {
    if (Connection::open(port).connected()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

std::chrono::steady_clock::duration ServerProcess::timeOf(const std::string& line) {
  std::lock_guard lock(mutex_);
  for (const auto& [text, when] : lines_) {
    // The first matching line counts; a line never seen gives a zero duration.
    if (text == line) return when - startedAt_;
  }
  return {};
}

}  // namespace bench
