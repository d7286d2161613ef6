/*
 * Carries out the plug-in's BLE calls on macOS as JSON requests to the helper. Each operation
 * fills Arguments for its route, and send() posts them, decodes the answer's envelope and records
 * its code and message as the last error. Three mutexes guard separate state: stateMutex_ guards
 * the settings and the last error, clientMutex_ the HelperClient, and fetchMutex_ the ScriptFetch.
 * setHelperPort swaps each client under its own mutex, so a request in flight finishes before its
 * client is replaced.
 */
#include "ble_plugin_mac/client/Plugin.h"

#include <chrono>
#include <utility>

#include "ble_api/Errors.h"
#include "ble_api/OptionLines.h"
#include "ble_api/Protocol.h"
#include "ble_plugin_mac/client/HelperClient.h"
#include "ble_plugin_mac/client/ProtocolRoute.h"
#include "ble_plugin_mac/client/ScriptFetch.h"
#include "ble_plugin_mac/client/Timeouts.h"
#include "log/LineSink.h"

namespace hble::mac {
namespace {

using ble::protocol::Arguments;
using ble::protocol::Route;

// Transport failures: the helper did not answer, or its answer is not one of its envelopes.
constexpr std::int64_t kTransportError = -300;
// These fixed texts stand in for the helper's own in the last error message; the code stays
// kTransportError.
constexpr const char* kInternalServerError = "Internal Server Error";
constexpr const char* kBadRequest = "Bad Request";
constexpr const char* kInvalidJSON = "Helper App returned invalid JSON";

std::string notResponding(int port) {
  return "Helper App is not responding on port " + std::to_string(port);
}

}  // namespace

// The route is held by reference, so it must outlive the request; each operation builds and sends
// its Request within one call.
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

// The first client has no connect timeout of its own; only setHelperPort gives one, taken from the
// default timeout.
Plugin::Plugin(std::int64_t port, logging::LineSink& systemLog)
    : systemLog_(systemLog),
      port_(static_cast<std::int32_t>(port)),
      client_(std::make_unique<HelperClient>(port_, std::nullopt)),
      scriptFetch_(std::make_unique<ScriptFetch>(port_)) {}

Plugin::~Plugin() = default;

void Plugin::setLastError(std::int64_t code, std::optional<std::string> message) {
  // Without a message, the code's standard text from ble::Errors is used; it is built before the
  // lock is taken.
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
    // The connect timeout is taken from the default timeout at the moment of the change; a later
    // setDefaultTimeout does not reach the client made here.
    connectTimeout = wholeSeconds(defaultTimeout_);
  }
  // The new clients are built outside every lock, so building them holds up no other call.
  auto client = std::make_unique<HelperClient>(newPort, connectTimeout);
  auto scriptFetch = std::make_unique<ScriptFetch>(newPort);
  {
    // A send under way holds clientMutex_, so its client is not destroyed beneath it.
    std::lock_guard lock(clientMutex_);
    client_ = std::move(client);
  }
  std::lock_guard lock(fetchMutex_);
  scriptFetch_ = std::move(scriptFetch);
}

std::int64_t Plugin::getHelperPort() {
  std::lock_guard lock(stateMutex_);
  return port_;
}

std::optional<std::string> Plugin::send(const Request& request) {
  // An operation without members sends the JSON literal null.
  const std::string body = request.route.members.empty()
                               ? std::string("null")
                               : ble::protocol::encodeBody(request.route, request.arguments);
  // An operation that waits for a device gets an answer timeout derived from that wait; every
  // other operation uses kDefaultAnswerTimeout.
  const auto readTimeout =
      request.waitSeconds ? answerTimeout(*request.waitSeconds) : kDefaultAnswerTimeout;
  std::optional<HelperAnswer> answer;
  int port = 0;
  {
    std::lock_guard lock(clientMutex_);
    port = client_->port();
    // The post runs under clientMutex_, so requests reach the helper one at a time, as
    // HelperClient requires.
    answer = client_->post(request.route.path, body, readTimeout);
  }

  std::optional<std::string> result;
  // The code starts as kTransportError, which every branch except a decoded envelope keeps.
  ble::Outcome outcome{kTransportError, {}};
  if (!answer) {
    outcome.message = notResponding(port);
  } else if (answer->status == 500) {
    outcome.message = kInternalServerError;
  } else if (answer->status != 200) {
    // The body of a refusal is not read: the helper's own text does not reach the caller.
    outcome.message = kBadRequest;
  } else if (auto envelope = answer->body ? ble::protocol::decodeEnvelope(*answer->body)
                                           : std::nullopt) {
    outcome = std::move(envelope->outcome);
    result = std::move(envelope->result);
  } else {
    outcome.message = kInvalidJSON;
  }
  // Every call through send, answered or not, overwrites the last error, so getLastError reports
  // only the latest operation.
  setLastError(outcome.code, std::move(outcome.message));
  // The result is empty unless the envelope carried one; operations that return text turn empty
  // into an empty string.
  return result;
}

void Plugin::startScan(const std::string& options, const std::string& filename) {
  // Scanning has no wait of its own for a device, so the default answer timeout applies.
  Request request{protocolRoute("/startScan"), {}, std::nullopt};
  request.arguments.set("options", options);
  request.arguments.set("filename", filename);
  send(request);
}

void Plugin::stopScan() {
  send({protocolRoute("/stopScan"), {}, std::nullopt});
}

void Plugin::connect(const std::string& deviceID, const std::string& options, double timeout,
                     const std::string& filename) {
  // The options may replace the call's timeout: the answer is waited for as long as the
  // helper waits for the device.
  Request request{protocolRoute("/connect"), {}, ble::options::connectTimeout(options, timeout)};
  request.arguments.set("deviceID", deviceID);
  request.arguments.set("options", options);
  request.arguments.set("filename", filename);
  // The call's own timeout is still sent alongside the options that may replace it.
  request.arguments.set("timeout", timeout);
  send(request);
}

void Plugin::disconnect(const std::string& deviceID) {
  Request request{protocolRoute("/disconnect"), {}, std::nullopt};
  request.arguments.set("deviceID", deviceID);
  send(request);
}

std::string Plugin::read(const std::string& deviceID, const std::string& servID,
                         const std::string& charID, const std::string& format, double timeout) {
  // The read's timeout is both sent to the helper and used to size the wait for its answer.
  Request request{protocolRoute("/read"), {}, timeout};
  request.arguments.set("deviceID", deviceID);
  request.arguments.set("servID", servID);
  request.arguments.set("charID", charID);
  request.arguments.set("format", format);
  request.arguments.set("timeout", timeout);
  return send(request).value_or(std::string());
}

void Plugin::write(const std::string& deviceID, const std::string& servID,
                   const std::string& charID, const std::string& value,
                   const std::string& format, double timeout) {
  Request request{protocolRoute("/write"), {}, timeout};
  request.arguments.set("deviceID", deviceID);
  request.arguments.set("servID", servID);
  request.arguments.set("charID", charID);
  request.arguments.set("value", value);
  request.arguments.set("format", format);
  request.arguments.set("timeout", timeout);
  send(request);
}

void Plugin::subscribe(const std::string& deviceID, const std::string& servID,
                       const std::string& charID, const std::string& script,
                       const std::string& format, double timeout, const std::string& filename) {
  Request request{protocolRoute("/subscribe"), {}, timeout};
  request.arguments.set("deviceID", deviceID);
  request.arguments.set("servID", servID);
  request.arguments.set("charID", charID);
  request.arguments.set("script", script);
  request.arguments.set("format", format);
  request.arguments.set("timeout", timeout);
  request.arguments.set("filename", filename);
  send(request);
}

void Plugin::startAdvertising(const std::string& options) {
  Request request{protocolRoute("/startAdvertising"), {}, std::nullopt};
  request.arguments.set("options", options);
  send(request);
}

void Plugin::stopAdvertising() {
  send({protocolRoute("/stopAdvertising"), {}, std::nullopt});
}

std::string Plugin::getLocalChar(const std::string& servID, const std::string& charID,
                                 const std::string& format) {
  Request request{protocolRoute("/getLocalChar"), {}, std::nullopt};
  request.arguments.set("servID", servID);
  request.arguments.set("charID", charID);
  request.arguments.set("format", format);
  return send(request).value_or(std::string());
}

void Plugin::setLocalChar(const std::string& servID, const std::string& charID,
                          const std::string& format, const std::string& value) {
  Request request{protocolRoute("/setLocalChar"), {}, std::nullopt};
  request.arguments.set("servID", servID);
  request.arguments.set("charID", charID);
  request.arguments.set("value", value);
  request.arguments.set("format", format);
  send(request);
}

std::string Plugin::get(const std::string& selector) {
  Request request{protocolRoute("/get"), {}, std::nullopt};
  request.arguments.set("selector", selector);
  return send(request).value_or(std::string());
}

std::string Plugin::get(const std::string& selector, const std::string& deviceID) {
  Request request{protocolRoute("/get"), {}, std::nullopt};
  request.arguments.set("selector", selector);
  request.arguments.set("deviceID", deviceID);
  // Only this overload writes its result to the system log; the one-argument get does not.
  const auto result = send(request);
  // A missing text is written the way the system log has always shown one.
  systemLog_.line(result ? *result : "(null)");
  return result.value_or(std::string());
}

void Plugin::set(const std::string& selector, const std::string& value,
                 const std::string& filename) {
  Request request{protocolRoute("/set"), {}, std::nullopt};
  request.arguments.set("selector", selector);
  request.arguments.set("value", value);
  request.arguments.set("filename", filename);
  send(request);
}

void Plugin::setForDevice(const std::string& selector, const std::string& deviceID,
                          const std::string& value) {
  // Uses the same /set route as set, with a device ID in place of a file name.
  Request request{protocolRoute("/set"), {}, std::nullopt};
  request.arguments.set("selector", selector);
  request.arguments.set("deviceID", deviceID);
  request.arguments.set("value", value);
  send(request);
}

}  // namespace hble::mac
