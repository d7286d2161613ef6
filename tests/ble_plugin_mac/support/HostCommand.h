#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace hble::mac::testing {

// One run of the fmhost command, a process of its own.
struct HostRun {
  // What it printed, line by line, each with the time it came, counted from the start.
  struct Line {
    std::string text;
    std::chrono::milliseconds at;
  };
  std::vector<Line> lines;
  // It ended by itself within the time it was given (else it was killed).
  bool ended = false;
  int status = -1;
  std::chrono::milliseconds took{0};
  // The largest resident set the process had, in KiB.
  long peakKiB = 0;

  // The texts of the lines that begin with `prefix`.
  std::vector<std::string> linesStartingWith(const std::string& prefix) const;
};

// Runs `command` with `arguments`, reading its standard output as it comes, for at most
// `limit`; killed then.
HostRun runHost(const std::string& command, const std::vector<std::string>& arguments,
                std::chrono::milliseconds limit);

}  // namespace hble::mac::testing
