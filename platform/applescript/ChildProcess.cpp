#include "applescript/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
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

// The C views of `texts`, ending in a null pointer; valid while `texts` is.
std::vector<char*> pointersTo(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

int exitStatusOf(int waitStatus) {
  return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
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
    // NOLINTNEXTLINE(concurrency-mt-unsafe): glibc's strerror keeps its text per thread
    error = std::strerror(errno);
    return std::nullopt;
  }
  std::vector<char*> args = pointersTo(argv);
  std::vector<char*> envp = environment ? pointersTo(*environment) : std::vector<char*>{};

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
    // NOLINTNEXTLINE(concurrency-mt-unsafe): glibc's strerror keeps its text per thread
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
      // NOLINTNEXTLINE(concurrency-mt-unsafe): glibc's strerror keeps its text per thread
      error = std::strerror(errno);
      return std::nullopt;
    }
  }
  outcome.exitStatus = exitStatusOf(status);
  return outcome;
}

std::optional<DetachedProcess> startDetached(const std::vector<std::string>& argv,
                                             std::string& error) {
  if (argv.empty()) {
    error = "no program";
    return std::nullopt;
  }
  std::vector<char*> args = pointersTo(argv);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int failed = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): glibc's strerror keeps its text per thread
    error = argv[0] + ": " + std::strerror(failed);
    return std::nullopt;
  }
  // The child is not reaped yet, so its pid cannot name another process here. A pidfd is
  // always close-on-exec.
  const int exitFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (exitFd < 0) {
    // Without a way to learn of its end it could only be left a zombie: ended and reaped now.
    // NOLINTNEXTLINE(concurrency-mt-unsafe): glibc's strerror keeps its text per thread
    error = argv[0] + ": " + std::strerror(errno);
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::nullopt;
  }
  return DetachedProcess{pid, exitFd};
}

std::optional<int> reapIfEnded(pid_t pid) {
  int status = 0;
  pid_t reaped = 0;
  do {
    reaped = ::waitpid(pid, &status, WNOHANG);
  } while (reaped < 0 && errno == EINTR);
  if (reaped == 0) return std::nullopt;
  return reaped == pid ? exitStatusOf(status) : -1;
}

}  // namespace applescript
