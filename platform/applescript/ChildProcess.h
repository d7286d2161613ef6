#pragma once

#include <sys/types.h>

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

// A child started by `startDetached`. `exitFd` (a pidfd, the caller's to close) reads as ready
// once the child has ended; the caller then reaps it with `reapIfEnded`.
struct DetachedProcess {
  pid_t pid = 0;
  int exitFd = -1;
};

// Starts `argv` (argv[0] looked up on PATH) on its own: in a session of its own, with all three
// standard streams on /dev/null, in the caller's environment, and returns at once: neither it
// nor what it starts in turn holds a stream the caller would wait on. Nothing when it could not
// be started (`error` says why).
std::optional<DetachedProcess> startDetached(const std::vector<std::string>& argv,
                                             std::string& error);

// The exit status (or 128 + the signal that ended it) of a child that has ended, which is
// reaped; -1 when `pid` is no child of this process (any more); nothing while it still runs.
// Never blocks.
std::optional<int> reapIfEnded(pid_t pid);

}  // namespace applescript
