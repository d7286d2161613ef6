#include "ble_plugin_mac/client/Plugin.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "ble_api/Errors.h"
#include "ble_api/Protocol.h"
#include "ble_plugin_mac/client/HelperClient.h"
#include "ble_plugin_mac/client/Timeouts.h"
#include "log/LineSink.h"

namespace hble::mac {
namespace {

using ble::protocol::Arguments;
using ble::protocol::Route;

// Transport failures: the helper did not answer, or its answer is not one of its envelopes.
constexpr std::int64_t kTransportError = -300;
constexpr const char* kInternalServerError = "Internal Server Error";
constexpr const char* kBadRequest = "Bad Request";
constexpr const char* kInvalidJSON = "Helper App returned invalid JSON";

std::string notResponding(std::int32_t port) {
  return "Helper App is not responding on port " + std::to_string(port);
}

const Route& route(std::string_view path) {
  const Route* found = ble::protocol::findRoute(path);
  if (found == nullptr) {
    std::fprintf(stderr, "hble::mac::Plugin: the protocol has no route %.*s\n",
                 static_cast<int>(path.size()), path.data());
    std::abort();
  }
  return *found;
}

}  // namespace

struct Plugin::Request {
  const Route& route;
  Arguments arguments;
  // The operation's own wait for a device; the answer may take that long and more.
  std::optional<double> waitSeconds;
};

Plugin& Plugin::shared() {
  static Plugin instance;
  return instance;
}

Plugin::Plugin(std::int64_t port) : Plugin(port, logging::systemLog()) {}

Plugin::Plugin(std::int64_t port, logging::LineSink& systemLog)
    : systemLog_(systemLog),
      port_(static_cast<std::int32_t>(port)),
      client_(std::make_unique<HelperClient>(port_, std::nullopt)) {}

Plugin::~Plugin() = default;

void Plugin::setLastError(std::int64_t code, std::optional<std::string> message) {
  std::string text = message ? std::move(*message) : ble::Errors::message(code);
  std::lock_guard lock(stateMutex_);
  lastError_ = code;
  lastErrorMessage_ = std::move(text);
}

std::int64_t Plugin::getLastError() {
  std::lock_guard lock(stateMutex_);
  return lastError_;
}

std::string Plugin::getLastErrorMessage() {
  std::lock_guard lock(stateMutex_);
  return lastErrorMessage_;
}

double Plugin::defaultTimeout() {
  std::lock_guard lock(stateMutex_);
  return defaultTimeout_;
}

void Plugin::setDefaultTimeout(double seconds) {
  std::lock_guard lock(stateMutex_);
  defaultTimeout_ = seconds;
}

std::string Plugin::defaultFormat() {
  std::lock_guard lock(stateMutex_);
  return defaultFormat_;
}

void Plugin::setDefaultFormat(const std::string& format) {
  std::lock_guard lock(stateMutex_);
  defaultFormat_ = format;
}

void Plugin::setHelperPort(std::int64_t port) {
  std::int32_t newPort = 0;
  std::chrono::seconds connectTimeout{};
  {
    std::lock_guard lock(stateMutex_);
    port_ = static_cast<std::int32_t>(port);
    newPort = port_;
    connectTimeout = wholeSeconds(defaultTimeout_);
  }
  auto client = std::make_unique<HelperClient>(newPort, connectTimeout);
  std::lock_guard lock(clientMutex_);
  client_ = std::move(client);
}

std::int64_t Plugin::getHelperPort() {
  std::lock_guard lock(stateMutex_);
  return port_;
}

std::optional<std::string> Plugin::request(const Request& request) {
  // An operation without members sends the JSON literal null.
  const std::string body = request.route.members.empty()
                               ? std::string("null")
                               : ble::protocol::encodeBody(request.route, request.arguments);
  const auto readTimeout =
      request.waitSeconds ? answerTimeout(*request.waitSeconds) : kDefaultAnswerTimeout;
  std::optional<HelperAnswer> answer;
  {
    std::lock_guard lock(clientMutex_);
    answer = client_->post(request.route.path, body, readTimeout);
  }

  std::optional<std::string> result;
  std::optional<std::string> transportFailure;
  ble::Outcome outcome;
  if (!answer) {
    transportFailure.emplace();  // named with the port below
  } else if (answer->status == 500) {
    transportFailure = kInternalServerError;
  } else if (answer->status != 200) {
    // The body of a refusal is not read: the helper's own text does not reach the caller.
    transportFailure = kBadRequest;
  } else if (auto envelope = ble::protocol::decodeEnvelope(answer->body)) {
    outcome = std::move(envelope->outcome);
    result = std::move(envelope->result);
  } else {
    transportFailure = kInvalidJSON;
  }

  std::lock_guard lock(stateMutex_);
  if (transportFailure) {
    lastError_ = kTransportError;
    lastErrorMessage_ = answer ? std::move(*transportFailure) : notResponding(port_);
  } else {
    lastError_ = outcome.code;
    lastErrorMessage_ = std::move(outcome.message);
  }
  return result;
}

void Plugin::startScan(const std::string& options, const std::string& filename) {
  Request request{route("/startScan"), {}, std::nullopt};
  request.arguments.set("options", options);
  request.arguments.set("filename", filename);
  this->request(request);
}

void Plugin::stopScan() {
  request({route("/stopScan"), {}, std::nullopt});
}

void Plugin::connect(const std::string& deviceID, const std::string& options, double timeout,
                     const std::string& filename) {
  Request request{route("/connect"), {}, timeout};
  request.arguments.set("deviceID", deviceID);
  request.arguments.set("options", options);
  request.arguments.set("filename", filename);
  request.arguments.set("timeout", timeout);
  this->request(request);
}

void Plugin::disconnect(const std::string& deviceID) {
  Request request{route("/disconnect"), {}, std::nullopt};
  request.arguments.set("deviceID", deviceID);
  this->request(request);
}

std::string Plugin::read(const std::string& deviceID, const std::string& servID,
                         const std::string& charID, const std::string& format, double timeout) {
  Request request{route("/read"), {}, timeout};
  request.arguments.set("deviceID", deviceID);
  request.arguments.set("servID", servID);
  request.arguments.set("charID", charID);
  request.arguments.set("format", format);
  request.arguments.set("timeout", timeout);
  return this->request(request).value_or(std::string());
}

void Plugin::write(const std::string& deviceID, const std::string& servID,
                   const std::string& charID, const std::string& value,
                   const std::string& format, double timeout) {
  Request request{route("/write"), {}, timeout};
  request.arguments.set("deviceID", deviceID);
  request.arguments.set("servID", servID);
  request.arguments.set("charID", charID);
  request.arguments.set("value", value);
  request.arguments.set("format", format);
  request.arguments.set("timeout", timeout);
  this->request(request);
}

void Plugin::subscribe(const std::string& deviceID, const std::string& servID,
                       const std::string& charID, const std::string& script,
                       const std::string& format, double timeout, const std::string& filename) {
  Request request{route("/subscribe"), {}, timeout};
  request.arguments.set("deviceID", deviceID);
  request.arguments.set("servID", servID);
  request.arguments.set("charID", charID);
  request.arguments.set("script", script);
  request.arguments.set("format", format);
  request.arguments.set("timeout", timeout);
  request.arguments.set("filename", filename);
  this->request(request);
}

void Plugin::startAdvertising(const std::string& options) {
  Request request{route("/startAdvertising"), {}, std::nullopt};
  request.arguments.set("options", options);
  this->request(request);
}

void Plugin::stopAdvertising() {
  request({route("/stopAdvertising"), {}, std::nullopt});
}

std::string Plugin::getLocalChar(const std::string& servID, const std::string& charID,
                                 const std::string& format) {
  Request request{route("/getLocalChar"), {}, std::nullopt};
  request.arguments.set("servID", servID);
  request.arguments.set("charID", charID);
  request.arguments.set("format", format);
  return this->request(request).value_or(std::string());
}

void Plugin::setLocalChar(const std::string& servID, const std::string& charID,
                          const std::string& format, const std::string& value) {
  Request request{route("/setLocalChar"), {}, std::nullopt};
  request.arguments.set("servID", servID);
  request.arguments.set("charID", charID);
  request.arguments.set("value", value);
  request.arguments.set("format", format);
  this->request(request);
}

std::string Plugin::get(const std::string& selector) {
  Request request{route("/get"), {}, std::nullopt};
  request.arguments.set("selector", selector);
  return this->request(request).value_or(std::string());
}

std::string Plugin::get(const std::string& selector, const std::string& deviceID) {
  Request request{route("/get"), {}, std::nullopt};
  request.arguments.set("selector", selector);
  request.arguments.set("deviceID", deviceID);
  const auto result = this->request(request);
  // A missing text is written the way the system log has always shown one.
  systemLog_.line(result ? *result : "(null)");
  return result.value_or(std::string());
}

void Plugin::set(const std::string& selector, const std::string& value,
                 const std::string& filename) {
  Request request{route("/set"), {}, std::nullopt};
  request.arguments.set("selector", selector);
  request.arguments.set("value", value);
  request.arguments.set("filename", filename);
  this->request(request);
}

void Plugin::setForDevice(const std::string& selector, const std::string& deviceID,
                          const std::string& value) {
  Request request{route("/set"), {}, std::nullopt};
  request.arguments.set("selector", selector);
  request.arguments.set("deviceID", deviceID);
  request.arguments.set("value", value);
  this->request(request);
}

}  // namespace hble::mac
