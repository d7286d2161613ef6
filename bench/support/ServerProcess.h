#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// A server program run as a process of its own, its standard output read to the end by a
// thread of this object (as a terminal or a log file would take it), stopped and reaped when
// the object goes.
class ServerProcess {
 public:
  // Starts `program` with `arguments` and the extra environment entries ("NAME=value").
  ServerProcess(const std::string& program, const std::vector<std::string>& arguments,
                const std::vector<std::string>& environment);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Waits until the program has written `line` and then accepts connections on `port`;
  // false when it ended first or `limit` passed.
  bool waitUntilServing(const std::string& line, int port, std::chrono::seconds limit);

  // When `line` appeared on the output, measured from the start.
  std::chrono::steady_clock::duration timeOf(const std::string& line);

 private:
  void readOutput(int fd);

  pid_t pid_ = -1;
  std::chrono::steady_clock::time_point startedAt_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> lines_;
  bool ended_ = false;
  std::thread reader_;
};

}  // namespace bench
