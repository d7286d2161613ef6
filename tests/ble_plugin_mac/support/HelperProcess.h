#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hble::mac::testing {

// The real helper program in a process of its own, on a free port of 127.0.0.1, its radio
// filled from a world file. Its standard output and error are collected line by line by a
// reader thread. Killed, reaped and joined when it goes out of scope, also after a failed
// assertion.
class HelperProcess {
 public:
  // Starts the program and waits, at most `limit`, until it accepts connections.
  explicit HelperProcess(const std::string& worldFile,
                         std::chrono::milliseconds limit = std::chrono::seconds(30));
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  bool serving() const { return serving_; }
  int port() const { return port_; }

  // Ends the program at once (SIGKILL) and reaps it.
  void kill();

  // Waits until the program has written a line equal to `text`.
  bool waitForLine(const std::string& text, std::chrono::milliseconds limit);
  std::vector<std::string> lines() const;

 private:
  void readLines(int fd);

  int port_ = 0;
  pid_t pid_ = -1;
  bool serving_ = false;

  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> lines_;
  std::thread reader_;
};

}  // namespace hble::mac::testing
