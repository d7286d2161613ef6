/*
 * Starts the real helper program as a child process and keeps it until the object ends. Under a
 * lock on the configuration folder, the constructor writes the chosen port to the configuration
 * file and spawns the program with its HBLE_SIM_WORLD replaced. The program's standard output and
 * error go through a pipe to a reader thread, which splits them into lines under mutex_ and wakes
 * arrived_. The constructor then waits, within one deadline, for the listening line and a port
 * that accepts connections. The destructor kills and reaps the child before joining the reader, so
 * the pipe reaches end of file first.
 */
#include "HelperProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "Sockets.h"

extern char** environ;

namespace hble::mac::testing {
namespace {

// Every test program that starts the helper writes the same configuration file: a lock on
// its folder keeps one start's file until that program has read it.
class ConfigLock {
 public:
  // Blocks until no other holder of the same lock file remains; if the file cannot be opened, it
  // goes on without a lock.
  ConfigLock() {
    const auto folder = std::filesystem::path(HBLE_TEST_HELPER_CONFIG).parent_path();
    std::filesystem::create_directories(folder);
    fd_ = ::open((folder / ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~ConfigLock() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
  }
  ConfigLock(const ConfigLock&) = delete;
  ConfigLock& operator=(const ConfigLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace

HelperProcess::HelperProcess(const std::string& worldFile, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Held until the constructor returns, so the file stays unchanged until the program has
  // announced it is listening, which it does after reading its configuration.
  ConfigLock lock;
  port_ = helper::testing::freeLoopbackPort();
  std::ofstream(HBLE_TEST_HELPER_CONFIG, std::ios::trunc)
      << "{\"port\": " << std::to_string(port_) << "}";

  int out[2];
  // The close-on-exec flag keeps the read end out of the child; the copies made on descriptors 1
  // and 2 by the spawn actions do not carry it.
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  std::vector<std::string> environment;
  // Copies the parent's environment but drops any existing HBLE_SIM_WORLD entry; 15 is the length
  // of "HBLE_SIM_WORLD=", so only that exact name matches.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "HBLE_SIM_WORLD=", 15) != 0) environment.emplace_back(*entry);
  }
  environment.push_back("HBLE_SIM_WORLD=" + worldFile);
  std::vector<char*> envp;
  // envp points into the strings of environment, which must stay alive and unchanged until
  // posix_spawn has returned.
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(HBLE_TEST_HELPER_PROGRAM), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  if (::posix_spawn(&pid_, HBLE_TEST_HELPER_PROGRAM, &actions, nullptr, argv, envp.data()) != 0) {
    pid_ = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (pid_ < 0) {
    ::close(out[0]);
    return;
  }
  reader_ = std::thread([this, fd = out[0]] { readLines(fd); });

  // The program announces its port once it has read its configuration, just before it binds.
  const std::string listening = "HTTPServer: Listening on 127.0.0.1:" + std::to_string(port_);
  // Each wait uses the time left before the one deadline taken at the start, so all the steps
  // together last at most `limit`.
  if (!waitForLine(listening, std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now()))) {
    return;
  }
  // Checks every 5 ms whether the port takes a connection; if the deadline passes first, serving_
  // stays false.
  while (std::chrono::steady_clock::now() < deadline) {
    if (helper::testing::acceptsConnections(port_)) {
      serving_ = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

HelperProcess::~HelperProcess() {
  // The child is killed first: its end of the pipe closes, read returns 0 and readLines ends, so
  // the join cannot hang.
  kill();
  if (reader_.joinable()) reader_.join();
}

void HelperProcess::kill() {
  // Covers a spawn that never happened; after a kill pid_ is -1, so later calls do nothing.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
  serving_ = false;
}

bool HelperProcess::waitForLine(const std::string& text, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The predicate scans every line collected so far, so a line written before the call also
  // counts; false means the limit passed without it.
  return arrived_.wait_for(lock, limit, [&] {
    for (const std::string& line : lines_) {
      if (line == text) return true;
    }
    return false;
  });
}

std::vector<std::string> HelperProcess::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

// A read may stop in the middle of a line, so pending keeps the tail until its newline comes; a
// final piece without a newline is never added.
void HelperProcess::readLines(int fd) {
  std::string pending;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    pending.append(chunk, static_cast<std::size_t>(n));
    std::size_t end;
    std::lock_guard lock(mutex_);
    while ((end = pending.find('\n')) != std::string::npos) {
      lines_.push_back(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
    arrived_.notify_all();
  }
  ::close(fd);
}

}  // namespace hble::mac::testing
