#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "TempDir.h"
#include "ble_api/PluginApi.h"
#include "ble_engine/scripts/ScriptScheduler.h"
#include "helper/HelperApp.h"
#include "log/LineSink.h"

namespace helper::testing {

// The helper's real routes, served in this process on a port the system picks, with captured
// log lines. Stopped and joined when it goes out of scope, also after a failed assertion.
class RunningHelper {
 public:
  // `largestBody`: the server's limit for request bodies.
  RunningHelper(ble::PluginApi& api, ble::ScriptScheduler& scripts,
                std::size_t largestBody = HTTPServer::kLargestBody)
      : app_(std::make_unique<HelperApp>(api, scripts, out, errors)) {
    app_->server().setLargestBody(largestBody);
    const std::string config = dir_.write("config.json", R"({"port": 0})");
    thread_ = std::thread([this, config] { app_->run(config); });
    port_ = app_->waitUntilServing(std::chrono::seconds(10)).value_or(0);
    out.clear();  // from here on, the lines of the requests only
  }
  ~RunningHelper() {
    app_->stop();
    thread_.join();
  }
  RunningHelper(const RunningHelper&) = delete;
  RunningHelper& operator=(const RunningHelper&) = delete;

  int port() const { return port_; }
  bool serving() const { return port_ > 0; }

  // A client of the service as the plug-in reaches it (Host "127.0.0.1:<port>").
  httplib::Client client() const {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(5);
    client.set_read_timeout(10);
    return client;
  }

  // POSTs `body` to `path`; the result is empty when no answer came.
  httplib::Result post(const std::string& path, const std::string& body) const {
    return client().Post(path.c_str(), body, "application/json");
  }

  // The parsed answer of a request that must come back with status 200. A failed expectation,
  // and an empty object, when no answer came.
  nlohmann::json postOk(const std::string& path, const std::string& body) const {
    const auto answer = post(path, body);
    if (!answer) {
      ADD_FAILURE() << path << ": no answer";
      return nlohmann::json::object();
    }
    EXPECT_EQ(answer->status, 200) << path << " " << answer->body;
    return nlohmann::json::parse(answer->body);
  }

  logging::CaptureSink out;
  logging::CaptureSink errors;

 private:
  TempDir dir_;
  std::unique_ptr<HelperApp> app_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace helper::testing
