#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "ble_api/PluginApi.h"
#include "ble_engine/Plugin.h"
#include "ble_engine/scripts/ScriptScheduler.h"
#include "helper/HTTPServer.h"
#include "log/LineSink.h"

namespace helper {

// The helper program from its HTTP server onward: the engine already exists. The program's
// main runs it on its main thread; tests run it on a thread of their own and stop it.
class HelperApp {
 public:
  // Creates the server and registers its routes. `out` takes the log lines, `errors` the
  // report of a port that cannot be served.
  HelperApp(ble::PluginApi& api, ble::ScriptScheduler& scripts, logging::LineSink& out,
            logging::LineSink& errors);
  // Serves `engine` and hands out the scripts of its own queue.
  HelperApp(ble::Plugin& engine, logging::LineSink& out, logging::LineSink& errors);

  // Reads the port from `configPath`, announces it, binds 127.0.0.1 and serves until stop()
  // or until accepting fails. Answers the exit status: 0 after serving, 1 when the port
  // could not be bound.
  int run(const std::string& configPath);

  // Ends run() from any thread, promptly, whatever point it has reached; a later run()
  // returns at once.
  void stop();

  // The port being served, once the accept loop runs; nothing when run() ended without
  // serving or `limit` passed first.
  std::optional<int> waitUntilServing(std::chrono::milliseconds limit);

  // The server, for settings made before run().
  HTTPServer& server() { return server_; }

 private:
  enum class Phase { idle, starting, serving, finished };

  // Start-up from the configuration file to the end of the accept loop.
  int serve(const std::string& configPath);
  void enter(Phase phase);

  logging::LineSink& out_;
  logging::LineSink& errors_;
  HTTPServer server_;

  std::mutex mutex_;
  std::condition_variable changed_;
  Phase phase_ = Phase::idle;
  bool stopRequested_ = false;
  std::optional<int> port_;
};

}  // namespace helper
