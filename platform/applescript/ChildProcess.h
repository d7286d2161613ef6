#pragma once

#include <optional>
#include <string>
#include <vector>

namespace applescript {

// How a program run to its end went.
struct ProcessOutcome {
  int exitStatus = 0;  // the exit status, or 128 + the signal that ended it
  std::string standardOutput;
  std::string standardError;
};

// Runs `argv` (argv[0] an absolute path; no shell, no PATH search) with standard input on
// /dev/null and `environment` as its environment (the caller's own when none), and waits for
// it, collecting both output streams. Nothing when the program could not be started (`error`
// says why).
std::optional<ProcessOutcome> runProcess(const std::vector<std::string>& argv,
                                         const std::optional<std::vector<std::string>>& environment,
                                         std::string& error);

}  // namespace applescript
