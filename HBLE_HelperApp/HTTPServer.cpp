#include "helper/HTTPServer.h"

#include <sys/socket.h>

#include <algorithm>
#include <string_view>
#include <thread>

#include "helper/BoundedJSON.h"
#include "helper/Config.h"
#include "helper/LocalRequest.h"

namespace helper {
namespace {

using nlohmann::json;

// The listening socket may take over a port whose old connections linger after a restart,
// but never a port another server listens on: two helpers would split the requests between
// two engines.
void listeningSocketOptions(int socket) {
  const int yes = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace

unsigned HTTPServer::workers() {
  const unsigned processors = std::thread::hardware_concurrency();
  return std::max(8u, processors > 0 ? processors - 1 : 0u);
}

HTTPServer::HTTPServer(ble::PluginApi& api, ble::ScriptScheduler& scripts, logging::LineSink& out)
    : api_(api), scripts_(scripts), out_(out) {
  // The worker pool is set up by listen().
  server_.set_keep_alive_max_count(100);
  server_.set_keep_alive_timeout(5);
  server_.set_read_timeout(5, 0);
  server_.set_write_timeout(5, 0);
  server_.set_payload_max_length(kLargestBody);
  server_.set_socket_options(listeningSocketOptions);

  server_.setGate([this](const httplib::Request& request, std::string_view head) {
    // Only the local plug-in may call: a web page in the user's browser may not.
    if (!isLocalRequest(request, head, boundPort_.load())) return 403;
    // The plug-in never compresses, and an inflated body would escape the size limit.
    if (request.has_header("Content-Encoding")) return 415;
    return 0;
  });
  registerRoutes();
}

void HTTPServer::registerRoutes() {
  for (const ble::protocol::Route& route : ble::protocol::routes()) {
    const auto handler = [this, &route](const httplib::Request& request,
                                        httplib::Response& response) {
      switch (route.answer) {
        case ble::protocol::Answer::plainText: return version(request, response);
        case ble::protocol::Answer::script: return dequeueScriptIfTime(request, response);
        case ble::protocol::Answer::value:
        case ble::protocol::Answer::status: return answerWithEnvelope(route, request, response);
      }
    };
    if (std::string_view(route.method) == "GET") {
      server_.Get(route.path, handler);
    } else {
      server_.Post(route.path, handler);
    }
  }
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
    return new httplib::ThreadPool(workers());
  };
  return server_.listen_after_bind();
}

void HTTPServer::stop() {
  // Workers waiting in the engine for a device are released first: the server joins them.
  api_.cancelPendingRequests();
  server_.stop();
}

void HTTPServer::setLargestBody(std::size_t bytes) {
  server_.set_payload_max_length(bytes);
}

void HTTPServer::answerWithEnvelope(const ble::protocol::Route& route,
                                    const httplib::Request& request, httplib::Response& response) {
  std::string result = "?";
  int status = 200;
  ble::Outcome outcome;
  try {
    json body;
    try {
      body = parseBoundedJSON(request.body);
    } catch (const json::exception& error) {
      status = 400;
      out_.line(std::string("HTTPServer: JSON Error: ") + error.what());
    }
    if (status == 200) {
      const ble::protocol::Arguments arguments = ble::protocol::readArguments(route, body);
      // The operation and the reading of its last error are one step, so the envelope
      // describes this request even while others run.
      std::string text;
      outcome = api_.perform(
          [&](ble::PluginApi& api) { text = ble::protocol::call(route, api, arguments); });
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
    outcome = api_.perform([](ble::PluginApi& api) {
      api.setLastError(ble::protocol::kBadRequestCode, ble::protocol::kBadRequestMessage);
    });
  }
  response.status = status;
  response.set_content(ble::protocol::encodeEnvelope(outcome, result), "application/json");
}

}  // namespace helper
