/*
 * Launches the helper program after writing its port into a JSON config file, and keeps the
 * process only once it has announced that port and accepts a connection there.
 */
#include "Helper.h"

#include <filesystem>
#include <fstream>

#include "Sockets.h"

namespace bench {

std::string listeningLine(int port) {
  return "HTTPServer: Listening on 127.0.0.1:" + std::to_string(port);
}

RunningHelper startHelper(const std::vector<std::string>& environment, int limitSeconds) {
  RunningHelper helper;
  helper.port = freeLoopbackPort();
  const std::filesystem::path config(BENCH_HELPER_CONFIG_PATH);
  std::filesystem::create_directories(config.parent_path());
  // The file is truncated and rewritten on each start, so the helper always reads the port chosen
  // just above.
  std::ofstream(config, std::ios::trunc) << R"({"port": )" << helper.port << "}\n";
  auto process = std::make_unique<ServerProcess>(BENCH_HELPER_PROGRAM,
                                                 std::vector<std::string>{}, environment);
  if (process->started() && process->waitUntilServing(listeningLine(helper.port), helper.port,
                                                      std::chrono::seconds(limitSeconds))) {
    // Otherwise `process` is destroyed on return, which terminates and reaps a program that did
    // start, leaving `helper.process` empty.
    helper.process = std::move(process);
  }
  return helper;
}

}  // namespace bench
