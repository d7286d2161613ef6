#pragma once

#include <httplib.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ble_api/LinkSocket.h"
#include "ble_api/PluginApi.h"
#include "ble_api/Protocol.h"
#include "ble_engine/scripts/ScriptScheduler.h"
#include "helper/ConnectionServer.h"
#include "log/LineSink.h"

namespace helper {

// The helper's HTTP service on the loopback address: the routes of the protocol table, each
// calling one operation of the engine through PluginApi, answered with the engine's last error.
class HTTPServer {
 public:
  // The largest request body, in bytes, however it is sent.
  static constexpr std::size_t kLargestBody = ble::link::kLargestBody;
  // The threads that serve requests, one connection each at a time: max(8, processors - 1),
  // and 8 when the system reports no processors.
  static unsigned workers();

  // Creates the server with its settings and registers every route. `out` takes the log lines.
  HTTPServer(ble::PluginApi& api, ble::ScriptScheduler& scripts, logging::LineSink& out);
  HTTPServer(const HTTPServer&) = delete;
  HTTPServer& operator=(const HTTPServer&) = delete;

  // Binds Config::ADDRESS at `port` (0: the system picks one). Answers the port bound, or
  // nothing when the port is outside 0-65535 or cannot be bound.
  std::optional<int> bind(std::int32_t port);
  // Runs the accept loop on the calling thread until stop() or a failed accept; requests are
  // served on the worker pool. `onServing` is called once the loop has started.
  bool listen(std::function<void()> onServing);
  // Ends the accept loop and the idle connections; safe from any thread once `onServing` has
  // been called.
  void stop();

  // Another limit for request bodies (kLargestBody unless changed); set before bind().
  void setLargestBody(std::size_t bytes);

  // The routes without an envelope.
  void version(const httplib::Request& request, httplib::Response& response);
  void dequeueScriptIfTime(const httplib::Request& request, httplib::Response& response);

 private:
  // Registers every route of the protocol table.
  void registerRoutes();
  // Parses the body, reads the route's members, calls its operation and answers the envelope.
  void answerWithEnvelope(const ble::protocol::Route& route, const httplib::Request& request,
                          httplib::Response& response);

  ble::PluginApi& api_;
  ble::ScriptScheduler& scripts_;
  logging::LineSink& out_;
  std::atomic<int> boundPort_{-1};
  ConnectionServer server_;
};

}  // namespace helper
