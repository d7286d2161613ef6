#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ble_api/PluginApi.h"

namespace logging {
class LineSink;
}

namespace hble::mac {

class HelperClient;
class ScriptFetch;

// The plug-in's side of the BLE engine: every BLE operation is one request to the helper
// service on 127.0.0.1, whose answer sets this object's last error. The port, the default
// timeout and format, and the last error are kept here.
//
// Calls come from the host's thread, one at a time; the state is guarded all the same.
class Plugin final : public ble::PluginApi {
 public:
  static constexpr std::int64_t kDefaultPort = 24026;

  // The plug-in's one instance, created on first use; it talks to the default port.
  static Plugin& shared();

  explicit Plugin(std::int64_t port = kDefaultPort);
  // Writes its system-log lines to `systemLog` instead of the system log.
  Plugin(std::int64_t port, logging::LineSink& systemLog);
  ~Plugin() override;
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  void setLastError(std::int64_t code, std::optional<std::string> message) override;
  std::int64_t getLastError() override;
  std::string getLastErrorMessage() override;

  double defaultTimeout() override;
  void setDefaultTimeout(double seconds) override;
  std::string defaultFormat() override;
  void setDefaultFormat(const std::string& format) override;

  void startScan(const std::string& options, const std::string& filename) override;
  void stopScan() override;
  void connect(const std::string& deviceID, const std::string& options, double timeout,
               const std::string& filename) override;
  void disconnect(const std::string& deviceID) override;
  std::string read(const std::string& deviceID, const std::string& servID,
                   const std::string& charID, const std::string& format,
                   double timeout) override;
  void write(const std::string& deviceID, const std::string& servID, const std::string& charID,
             const std::string& value, const std::string& format, double timeout) override;
  void subscribe(const std::string& deviceID, const std::string& servID,
                 const std::string& charID, const std::string& script,
                 const std::string& format, double timeout,
                 const std::string& filename) override;
  void startAdvertising(const std::string& options) override;
  void stopAdvertising() override;
  std::string getLocalChar(const std::string& servID, const std::string& charID,
                           const std::string& format) override;
  void setLocalChar(const std::string& servID, const std::string& charID,
                    const std::string& format, const std::string& value) override;
  // Talks to `port` from now on, through a new connection whose connect timeout is the whole
  // seconds of the default timeout at this moment. The last error is left alone.
  void setHelperPort(std::int64_t port) override;
  std::int64_t getHelperPort() override;

  std::string get(const std::string& selector) override;
  // Also writes the answer to the system log.
  std::string get(const std::string& selector, const std::string& deviceID) override;
  void set(const std::string& selector, const std::string& value,
           const std::string& filename) override;
  void setForDevice(const std::string& selector, const std::string& deviceID,
                    const std::string& value) override;

  // Idle levels 0 and 1: fetch at most one due script from the helper and start it, holding
  // the caller at most about a second (see ScriptFetch). `start` stands for the host's
  // start-script callback; it answers the host's error code. The last error is left alone.
  using ScriptStarter = std::function<std::int64_t(
      const std::string& fileName, const std::string& scriptName, const std::string& parameter)>;
  void runScriptIfTime(const ScriptStarter& start);

 private:
  // Sends one operation's request and sets the last error from the answer; the result text,
  // or nothing when the answer was not a usable envelope.
  struct Request;
  std::optional<std::string> send(const Request& request);

  logging::LineSink& systemLog_;

  mutable std::mutex stateMutex_;
  std::int32_t port_;
  double defaultTimeout_ = 3.0;
  std::string defaultFormat_ = "UTF-8";
  std::int64_t lastError_ = 0;
  std::string lastErrorMessage_ = "No error";

  // One request at a time travels over the helper connection.
  std::mutex clientMutex_;
  std::unique_ptr<HelperClient> client_;
  // The idle calls' script requests, on a connection of their own.
  std::mutex fetchMutex_;
  std::unique_ptr<ScriptFetch> scriptFetch_;
};

}  // namespace hble::mac
