// The two routes without an envelope. The others are served from the protocol table
// (ble_api/Protocol.h) by HTTPServer::answerWithEnvelope.

#include "helper/Config.h"
#include "helper/HTTPServer.h"

namespace helper {

void HTTPServer::version(const httplib::Request&, httplib::Response& response) {
  response.status = 200;
  response.set_content(Config::VERSION, "text/plain");
}

void HTTPServer::dequeueScriptIfTime(const httplib::Request&, httplib::Response& response) {
  // The body is not read, and the engine's last error is neither read nor changed.
  try {
    std::optional<ble::protocol::QueuedScript> answer;
    if (const auto script = scripts_.dequeueScriptIfTime()) {
      answer = ble::protocol::QueuedScript{script->file_name, script->script_parameters,
                                           script->script_name};
      out_.line("HTTPServer: Script OK");
    }
    response.status = 200;
    response.set_content(ble::protocol::encodeScript(answer), "application/json");
  } catch (const std::exception& error) {
    out_.line(std::string("HTTPServer: STD Error: ") + error.what());
    response.status = 500;
  }
}

}  // namespace helper
