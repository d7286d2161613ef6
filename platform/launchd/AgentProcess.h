#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

#include "launchd/PropertyList.h"

namespace launchd {

// A process identified beyond its pid: the start time (in clock ticks since boot) tells it
// apart from a later process that was given the same pid.
struct AgentProcess {
  pid_t pid = 0;
  unsigned long long startTime = 0;
};

// Starts the agent's program in a session of its own, with standard input and output on
// /dev/null, in "/", with PATH and the agent's EnvironmentVariables as its whole environment.
// The process is not waited for: like any launchd job it outlives the command that started it.
std::optional<AgentProcess> startAgent(const AgentDefinition& agent, std::string& error);

// Whether the process still runs (a zombie no longer does).
bool isRunning(const AgentProcess& process);

// Sends SIGTERM and waits until the process has ended, so that its sockets are closed when
// this returns; after `grace` it is killed. False when it could not be stopped.
bool stopAgent(const AgentProcess& process, std::chrono::milliseconds grace);

}  // namespace launchd
