// The route handlers: which members each route reads, in which order, and which engine
// operation it calls with them. Members are read into locals one statement at a time, so the
// first refused member is always the first one in the route's order.

#include "helper/Config.h"
#include "helper/HTTPServer.h"
#include "helper/JSONReaders.h"

namespace helper {
namespace {

using ble::PluginApi;
using nlohmann::json;

bool hasMember(const json& body, const char* key) {
  return body.is_object() && body.contains(key);
}

}  // namespace

void HTTPServer::version(const httplib::Request&, httplib::Response& response) {
  response.status = 200;
  response.set_content(Config::VERSION, "text/plain");
}

void HTTPServer::dequeueScriptIfTime(const httplib::Request&, httplib::Response& response) {
  // The body is not read, and the engine's last error is neither read nor changed.
  try {
    std::string answer = "null";
    if (const auto script = scripts_.dequeueScriptIfTime()) {
      const json object = {{"fileName", script->file_name},
                           {"parameters", script->script_parameters},
                           {"scriptName", script->script_name}};
      answer = object.dump(-1, ' ', false, json::error_handler_t::replace);
      out_.line("HTTPServer: Script OK");
    }
    response.status = 200;
    response.set_content(answer, "application/json");
  } catch (const std::exception& error) {
    out_.line(std::string("HTTPServer: STD Error: ") + error.what());
    response.status = 500;
  }
}

void HTTPServer::setLastError(const httplib::Request& request, httplib::Response& response) {
  answerWithEnvelope(request, response, [](const json& body) -> Operation {
    const std::int32_t code = IntFromJSON(body, "code");
    std::string message = NSStringFromJSON(body, "message");
    return [code, message](PluginApi& api) {
      api.setLastError(code, message);
      return std::string(Config::OK_RESULT);
    };
  });
}

void HTTPServer::getLastError(const httplib::Request& request, httplib::Response& response) {
  answerWithEnvelope(request, response, [](const json&) -> Operation {
    return [](PluginApi& api) {
      return std::to_string(static_cast<std::int32_t>(api.getLastError()));
    };
  });
}

void HTTPServer::getLastErrorMessage(const httplib::Request& request, httplib::Response& response) {
  answerWithEnvelope(request, response, [](const json&) -> Operation {
    return [](PluginApi& api) { return api.getLastErrorMessage(); };
  });
}

void HTTPServer::startScan(const httplib::Request& request, httplib::Response& response) {
  answerWithEnvelope(request, response, [](const json& body) -> Operation {
    std::string options = NSStringFromJSON(body, "options");
    std::string filename = NSStringFromJSON(body, "filename");
    return [options, filename](PluginApi& api) {
      api.startScan(options, filename);
      return std::string(Config::OK_RESULT);
    };
  });
}

void HTTPServer::stopScan(const httplib::Request& request, httplib::Response& response) {
  answerWithEnvelope(request, response, [](const json&) -> Operation {
    return [](PluginApi& api) {
      api.stopScan();
      return std::string(Config::OK_RESULT);
    };
  });
}

void HTTPServer::connect(const httplib::Request& request, httplib::Response& response) {
  answerWithEnvelope(request, response, [](const json& body) -> Operation {
    std::string deviceID = NSStringFromJSON(body, "deviceID");
    std::string options = NSStringFromJSON(body, "options");
    std::string filename = NSStringFromJSON(body, "filename");
    const double timeout = DoubleFromJSON(body, "timeout");
    return [deviceID, options, filename, timeout](PluginApi& api) {
      api.connect(deviceID, options, timeout, filename);
      return std::string(Config::OK_RESULT);
    };
  });
}

void HTTPServer::disconnect(const httplib::Request& request, httplib::Response& response) {
  answerWithEnvelope(request, response, [](const json& body) -> Operation {
    std::string deviceID = NSStringFromJSON(body, "deviceID");
    return [deviceID](PluginApi& api) {
      api.disconnect(deviceID);
      return std::string(Config::OK_RESULT);
    };
  });
}

void HTTPServer::read(const httplib::Request& request, httplib::Response& response) {
  answerWithEnvelope(request, response, [](const json& body) -> Operation {
    std::string deviceID = NSStringFromJSON(body, "deviceID");
    std::string servID = NSStringFromJSON(body, "servID");
    std::string charID = NSStringFromJSON(body, "charID");
    std::string format = NSStringFromJSON(body, "format");
    const double timeout = DoubleFromJSON(body, "timeout");
    return [deviceID, servID, charID, format, timeout](PluginApi& api) {
      return api.read(deviceID, servID, charID, format, timeout);
    };
  });
}

void HTTPServer::write(const httplib::Request& request, httplib::Response& response) {
  answerWithEnvelope(request, response, [](const json& body) -> Operation {
    std::string deviceID = NSStringFromJSON(body, "deviceID");
    std::string servID = NSStringFromJSON(body, "servID");
    std::string charID = NSStringFromJSON(body, "charID");
    std::string value = NSStringFromJSON(body, "value");
    std::string format = NSStringFromJSON(body, "format");
    const double timeout = DoubleFromJSON(body, "timeout");
    return [deviceID, servID, charID, value, format, timeout](PluginApi& api) {
      api.write(deviceID, servID, charID, value, format, timeout);
      return std::string(Config::OK_RESULT);
    };
  });
}

void HTTPServer::subscribe(const httplib::Request& request, httplib::Response& response) {
  answerWithEnvelope(request, response, [](const json& body) -> Operation {
    std::string deviceID = NSStringFromJSON(body, "deviceID");
    std::string servID = NSStringFromJSON(body, "servID");
    std::string charID = NSStringFromJSON(body, "charID");
    std::string script = NSStringFromJSON(body, "script");
    std::string format = NSStringFromJSON(body, "format");
    const double timeout = DoubleFromJSON(body, "timeout");
    std::string filename = NSStringFromJSON(body, "filename");
    return [deviceID, servID, charID, script, format, timeout, filename](PluginApi& api) {
      api.subscribe(deviceID, servID, charID, script, format, timeout, filename);
      return std::string(Config::OK_RESULT);
    };
  });
}

void HTTPServer::startAdvertising(const httplib::Request& request, httplib::Response& response) {
  answerWithEnvelope(request, response, [](const json& body) -> Operation {
    std::string options = NSStringFromJSON(body, "options");
    return [options](PluginApi& api) {
      api.startAdvertising(options);
      return std::string(Config::OK_RESULT);
    };
  });
}

void HTTPServer::stopAdvertising(const httplib::Request& request, httplib::Response& response) {
  answerWithEnvelope(request, response, [](const json&) -> Operation {
    return [](PluginApi& api) {
      api.stopAdvertising();
      return std::string(Config::OK_RESULT);
    };
  });
}

void HTTPServer::getLocalChar(const httplib::Request& request, httplib::Response& response) {
  answerWithEnvelope(request, response, [](const json& body) -> Operation {
    std::string servID = NSStringFromJSON(body, "servID");
    std::string charID = NSStringFromJSON(body, "charID");
    std::string format = NSStringFromJSON(body, "format");
    return [servID, charID, format](PluginApi& api) {
      return api.getLocalChar(servID, charID, format);
    };
  });
}

void HTTPServer::setLocalChar(const httplib::Request& request, httplib::Response& response) {
  answerWithEnvelope(request, response, [](const json& body) -> Operation {
    std::string servID = NSStringFromJSON(body, "servID");
    std::string charID = NSStringFromJSON(body, "charID");
    std::string value = NSStringFromJSON(body, "value");
    std::string format = NSStringFromJSON(body, "format");
    return [servID, charID, value, format](PluginApi& api) {
      api.setLocalChar(servID, charID, format, value);
      return std::string(Config::OK_RESULT);
    };
  });
}

void HTTPServer::get(const httplib::Request& request, httplib::Response& response) {
  answerWithEnvelope(request, response, [](const json& body) -> Operation {
    std::string selector = NSStringFromJSON(body, "selector");
    // The presence of "deviceID" alone chooses the form; a present one must be a string.
    if (hasMember(body, "deviceID")) {
      std::string deviceID = NSStringFromJSON(body, "deviceID");
      return [selector, deviceID](PluginApi& api) { return api.get(selector, deviceID); };
    }
    return [selector](PluginApi& api) { return api.get(selector); };
  });
}

void HTTPServer::set(const httplib::Request& request, httplib::Response& response) {
  answerWithEnvelope(request, response, [](const json& body) -> Operation {
    std::string selector = NSStringFromJSON(body, "selector");
    std::string value = NSStringFromJSON(body, "value");
    if (hasMember(body, "deviceID")) {
      std::string deviceID = NSStringFromJSON(body, "deviceID");
      return [selector, deviceID, value](PluginApi& api) {
        api.setForDevice(selector, deviceID, value);
        return std::string(Config::OK_RESULT);
      };
    }
    std::string filename = NSStringFromJSON(body, "filename");
    return [selector, value, filename](PluginApi& api) {
      api.set(selector, value, filename);
      return std::string(Config::OK_RESULT);
    };
  });
}

}  // namespace helper
