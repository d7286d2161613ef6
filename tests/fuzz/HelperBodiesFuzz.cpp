// The helper's request bodies: the first byte picks a route, the rest is the body. Every body
// gets an answer (200, or 400/500 with the envelope), never an exception or a crash.

#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "FuzzInput.h"
#include "HTTPServer.h"
#include "ScriptScheduler.h"
#include "dispatch/Clock.h"
#include "log/LineSink.h"
#include "support/RecordingPluginApi.h"

namespace {

using Route = void (helper::HTTPServer::*)(const httplib::Request&, httplib::Response&);

constexpr Route kRoutes[] = {
    &helper::HTTPServer::setLastError,     &helper::HTTPServer::getLastError,
    &helper::HTTPServer::startScan,        &helper::HTTPServer::connect,
    &helper::HTTPServer::disconnect,       &helper::HTTPServer::read,
    &helper::HTTPServer::write,            &helper::HTTPServer::subscribe,
    &helper::HTTPServer::startAdvertising, &helper::HTTPServer::getLocalChar,
    &helper::HTTPServer::setLocalChar,     &helper::HTTPServer::get,
    &helper::HTTPServer::set,              &helper::HTTPServer::dequeueScriptIfTime,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static helper::testing::RecordingPluginApi engine;
  static logging::CaptureSink log;
  static ble::ScriptScheduler scripts(dispatch::systemClock(), log);
  static helper::HTTPServer server(engine, scripts, log);
  engine.clear();
  log.clear();

  httplib::Request request;
  request.method = "POST";
  request.body = std::string(fuzz::text(data + 1, size - 1));
  httplib::Response response;
  (server.*kRoutes[data[0] % std::size(kRoutes)])(request, response);

  fuzz::require(response.status == 200 || response.status == 400 || response.status == 500,
                "a body is answered 200, 400 or 500");
  fuzz::require(nlohmann::json::accept(response.body), "the answer is JSON");
  return 0;
}
