#pragma once

#include <httplib.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "ConnectionServer.h"
#include "PluginApi.h"
#include "ScriptScheduler.h"
#include "log/LineSink.h"

namespace helper {

// The helper's HTTP service on the loopback address: one handler per route, each calling one
// operation of the engine through PluginApi, answered with the engine's last error.
class HTTPServer {
 public:
  // The largest request body, in bytes, however it is sent.
  static constexpr std::size_t kLargestBody = 104857600;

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

  // The routes.
  void version(const httplib::Request& request, httplib::Response& response);
  void dequeueScriptIfTime(const httplib::Request& request, httplib::Response& response);
  void setLastError(const httplib::Request& request, httplib::Response& response);
  void getLastError(const httplib::Request& request, httplib::Response& response);
  void getLastErrorMessage(const httplib::Request& request, httplib::Response& response);
  void startScan(const httplib::Request& request, httplib::Response& response);
  void stopScan(const httplib::Request& request, httplib::Response& response);
  void connect(const httplib::Request& request, httplib::Response& response);
  void disconnect(const httplib::Request& request, httplib::Response& response);
  void read(const httplib::Request& request, httplib::Response& response);
  void write(const httplib::Request& request, httplib::Response& response);
  void subscribe(const httplib::Request& request, httplib::Response& response);
  void startAdvertising(const httplib::Request& request, httplib::Response& response);
  void stopAdvertising(const httplib::Request& request, httplib::Response& response);
  void getLocalChar(const httplib::Request& request, httplib::Response& response);
  void setLocalChar(const httplib::Request& request, httplib::Response& response);
  void get(const httplib::Request& request, httplib::Response& response);
  void set(const httplib::Request& request, httplib::Response& response);

 private:
  // One engine call with the members already read; answers the route's result text.
  using Operation = std::function<std::string(ble::PluginApi&)>;
  // Reads a route's members from the parsed body, in the route's order, and answers the call
  // to make with them; throws when a member is missing or of the wrong type.
  using MemberReader = std::function<Operation(const nlohmann::json& body)>;

  void registerRoutes();
  // Parses the body, reads the members, runs the operation and answers the envelope.
  void answerWithEnvelope(const httplib::Request& request, httplib::Response& response,
                          const MemberReader& readMembers);

  ble::PluginApi& api_;
  ble::ScriptScheduler& scripts_;
  logging::LineSink& out_;
  std::atomic<int> boundPort_{-1};
  ConnectionServer server_;
};

}  // namespace helper
