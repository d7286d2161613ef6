#pragma once

#include <chrono>

// Command-protocol commands between receiving their line and sending their answer. Shutdown
// waits for them, so a command that was waiting for the host still gets its "ERROR" before its
// connection ends.
namespace halyon {

// Counts one command for as long as it lives.
class CommandInFlight {
 public:
  CommandInFlight();
  ~CommandInFlight();
  CommandInFlight(const CommandInFlight&) = delete;
  CommandInFlight& operator=(const CommandInFlight&) = delete;
};

// Returns once no command is in flight, or at the deadline.
void waitForCommandsInFlight(std::chrono::steady_clock::time_point deadline);

}  // namespace halyon
