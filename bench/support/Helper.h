#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ServerProcess.h"

namespace bench {

// The helper program built for the benchmarks, serving a free loopback port.
struct RunningHelper {
  int port = 0;
  std::unique_ptr<ServerProcess> process;
};

// Starts the helper with the extra environment entries ("NAME=value") and waits until it
// serves; nothing in `process` when it did not come up within `limitSeconds`.
RunningHelper startHelper(const std::vector<std::string>& environment, int limitSeconds = 60);

// The line the helper writes once it is about to serve `port`.
std::string listeningLine(int port);

}  // namespace bench
