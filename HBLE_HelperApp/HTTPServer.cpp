#include "HTTPServer.h"

#include <algorithm>
#include <csignal>
#include <thread>

#include "Config.h"
#include "JSONDocument.h"
#include "LocalRequest.h"

namespace helper {
namespace {

using nlohmann::json;

constexpr std::int64_t kBadRequest = -300;
constexpr const char* kBadRequestMessage = "Helper App received bad request";

// max(8, processors - 1), and 8 when the system reports no processors.
unsigned workerCount() {
  const unsigned processors = std::thread::hardware_concurrency();
  return std::max(8u, processors > 0 ? processors - 1 : 0u);
}

// Compact, members sorted by name, non-ASCII as UTF-8, invalid UTF-8 replaced: the bytes a
// JSON dump of the three members writes, without copying a result of many megabytes (the
// "devices" document) into a JSON value first.
std::string envelope(std::int32_t code, const std::string& message, const std::string& result) {
  std::string text = "{\"lastError\":";
  text.reserve(64 + message.size() + result.size() + result.size() / 8);
  text += std::to_string(code);
  text += ",\"lastErrorMessage\":";
  ble::appendJSONString(text, message);
  text += ",\"result\":";
  ble::appendJSONString(text, result);
  text += '}';
  return text;
}

// The code as the protocol carries it: a 32-bit signed integer.
std::int32_t protocolCode(std::int64_t code) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(code));
}

}  // namespace

HTTPServer::HTTPServer(ble::PluginApi& api, ble::ScriptScheduler& scripts, logging::LineSink& out)
    : api_(api), scripts_(scripts), out_(out) {
  // A client that goes away mid-answer must not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  // The worker pool is set up by listen().
  server_.set_keep_alive_max_count(100);
  server_.set_keep_alive_timeout(5);
  server_.set_read_timeout(5, 0);
  server_.set_write_timeout(5, 0);
  server_.set_payload_max_length(104857600);
  server_.set_socket_options(httplib::default_socket_options);  // SO_REUSEPORT before the bind

  // Only the local plug-in may call: a web page in the user's browser may not.
  server_.set_pre_routing_handler(
      [this](const httplib::Request& request, httplib::Response& response) {
        if (isLocalRequest(request, boundPort_.load()))
          return httplib::Server::HandlerResponse::Unhandled;
        response.status = 403;
        return httplib::Server::HandlerResponse::Handled;
      });
  registerRoutes();
}

void HTTPServer::registerRoutes() {
  const auto route =
      [this](void (HTTPServer::*handler)(const httplib::Request&, httplib::Response&)) {
        return [this, handler](const httplib::Request& request, httplib::Response& response) {
          (this->*handler)(request, response);
        };
      };
  server_.Get("/version", route(&HTTPServer::version));
  server_.Post("/dequeueScriptIfTime", route(&HTTPServer::dequeueScriptIfTime));
  server_.Post("/setLastError", route(&HTTPServer::setLastError));
  server_.Post("/getLastError", route(&HTTPServer::getLastError));
  server_.Post("/getLastErrorMessage", route(&HTTPServer::getLastErrorMessage));
  server_.Post("/startScan", route(&HTTPServer::startScan));
  server_.Post("/stopScan", route(&HTTPServer::stopScan));
  server_.Post("/connect", route(&HTTPServer::connect));
  server_.Post("/disconnect", route(&HTTPServer::disconnect));
  server_.Post("/read", route(&HTTPServer::read));
  server_.Post("/write", route(&HTTPServer::write));
  server_.Post("/subscribe", route(&HTTPServer::subscribe));
  server_.Post("/startAdvertising", route(&HTTPServer::startAdvertising));
  server_.Post("/stopAdvertising", route(&HTTPServer::stopAdvertising));
  server_.Post("/getLocalChar", route(&HTTPServer::getLocalChar));
  server_.Post("/setLocalChar", route(&HTTPServer::setLocalChar));
  server_.Post("/get", route(&HTTPServer::get));
  server_.Post("/set", route(&HTTPServer::set));
}

std::optional<int> HTTPServer::bind(std::int32_t port) {
  // The socket layer would keep only the low 16 bits of a larger port and bind another one.
  if (port < 0 || port > 65535) return std::nullopt;
  const int bound = port == 0 ? server_.bind_to_any_port(Config::ADDRESS)
                              : (server_.bind_to_port(Config::ADDRESS, port) ? port : -1);
  if (bound < 0) return std::nullopt;
  boundPort_.store(bound);
  return bound;
}

bool HTTPServer::listen(std::function<void()> onServing) {
  // The server asks for its worker pool of max(8, processors - 1) threads once the accept
  // loop has begun; from then on stop() reaches the loop.
  server_.new_task_queue = [onServing = std::move(onServing)] {
    onServing();
    return new httplib::ThreadPool(workerCount());
  };
  return server_.listen_after_bind();
}

void HTTPServer::stop() {
  server_.stop();
}

void HTTPServer::answerWithEnvelope(const httplib::Request& request, httplib::Response& response,
                                    const MemberReader& readMembers) {
  std::string result = "?";
  int status = 200;
  ble::Outcome outcome;
  try {
    json body;
    try {
      body = json::parse(request.body);
    } catch (const json::exception& error) {
      status = 400;
      out_.line(std::string("HTTPServer: JSON Error: ") + error.what());
    }
    if (status == 200) {
      const Operation operation = readMembers(body);
      // The operation and the reading of its last error are one step, so the envelope
      // describes this request even while others run.
      std::string text;
      outcome = api_.perform([&](ble::PluginApi& api) { text = operation(api); });
      result = std::move(text);
      out_.line("HTTPServer: Request OK");
    }
  } catch (const std::exception& error) {
    status = 500;
    out_.line(std::string("HTTPServer: STD Error: ") + error.what());
  } catch (...) {
    status = 500;
    out_.line("HTTPServer: Unknown Error");
  }
  if (status != 200) {
    result = std::string(1, '?');  // not a literal assignment: g++ 12 -O2 warns falsely on it
    outcome = api_.perform(
        [](ble::PluginApi& api) { api.setLastError(kBadRequest, kBadRequestMessage); });
  }
  response.status = status;
  response.set_content(envelope(protocolCode(outcome.code), outcome.message, result),
                       "application/json");
}

}  // namespace helper
