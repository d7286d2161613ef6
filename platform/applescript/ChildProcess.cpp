#include "applescript/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace applescript {
namespace {

// Both ends of a pipe, closed on scope exit unless handed on.
struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
  void closeRead() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void closeWrite() {
    if (write >= 0) ::close(write);
    write = -1;
  }
};

// Reads both pipes to their ends, in whatever order the child writes them.
void drain(Pipe& out, Pipe& err, ProcessOutcome& outcome) {
  while (out.read >= 0 || err.read >= 0) {
    pollfd ready[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
    if (::poll(ready, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    Pipe* pipes[2] = {&out, &err};
    std::string* texts[2] = {&outcome.standardOutput, &outcome.standardError};
    for (int i = 0; i < 2; ++i) {
      if (pipes[i]->read < 0 || ready[i].revents == 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(pipes[i]->read, chunk, sizeof chunk);
      if (n > 0) {
        texts[i]->append(chunk, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        pipes[i]->closeRead();
      }
    }
  }
}

}  // namespace

std::optional<ProcessOutcome> runProcess(const std::vector<std::string>& argv,
                                         const std::optional<std::vector<std::string>>& environment,
                                         std::string& error) {
  if (argv.empty()) {
    error = "no program";
    return std::nullopt;
  }
  Pipe out;
  Pipe err;
  if (!out.open() || !err.open()) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  std::vector<char*> args;
  for (const std::string& argument : argv) args.push_back(const_cast<char*>(argument.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  if (environment) {
    for (const std::string& entry : *environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write, 1);
  posix_spawn_file_actions_adddup2(&actions, err.write, 2);
  pid_t pid = 0;
  const int failed = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(),
                                   environment ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    error = argv[0] + ": " + std::strerror(failed);
    return std::nullopt;
  }
  out.closeWrite();
  err.closeWrite();

  ProcessOutcome outcome;
  drain(out, err, outcome);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      error = std::strerror(errno);
      return std::nullopt;
    }
  }
  outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

}  // namespace applescript
