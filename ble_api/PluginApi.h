#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace ble {

// A last error as one value: what an operation left behind.
struct Outcome {
  std::int64_t code = 0;
  std::string message;
  bool operator==(const Outcome&) const = default;
};

// Every operation of the BLE engine. The engine (ble::Plugin) implements it, and so does the
// macOS plug-in's client of the helper service; routes, validators and function handlers are
// written against this interface only.
//
// Each operation resets the last error and leaves its outcome there; value-returning
// operations answer "?" on failure. Timeouts are seconds.
class PluginApi {
 public:
  virtual ~PluginApi() = default;

  virtual void setLastError(std::int64_t code, std::optional<std::string> message) = 0;
  virtual std::int64_t getLastError() = 0;
  virtual std::string getLastErrorMessage() = 0;

  virtual double defaultTimeout() = 0;
  virtual void setDefaultTimeout(double seconds) = 0;
  virtual std::string defaultFormat() = 0;
  virtual void setDefaultFormat(const std::string& format) = 0;

  virtual void startScan(const std::string& options, const std::string& filename) = 0;
  virtual void stopScan() = 0;
  virtual void connect(const std::string& deviceID, const std::string& options, double timeout,
                       const std::string& filename) = 0;
  virtual void disconnect(const std::string& deviceID) = 0;
  virtual std::string read(const std::string& deviceID, const std::string& servID,
                           const std::string& charID, const std::string& format,
                           double timeout) = 0;
  virtual void write(const std::string& deviceID, const std::string& servID,
                     const std::string& charID, const std::string& value, const std::string& format,
                     double timeout) = 0;
  virtual void subscribe(const std::string& deviceID, const std::string& servID,
                         const std::string& charID, const std::string& script,
                         const std::string& format, double timeout,
                         const std::string& filename) = 0;
  virtual void startAdvertising(const std::string& options) = 0;
  virtual void stopAdvertising() = 0;
  virtual std::string getLocalChar(const std::string& servID, const std::string& charID,
                                   const std::string& format) = 0;
  virtual void setLocalChar(const std::string& servID, const std::string& charID,
                            const std::string& format, const std::string& value) = 0;
  virtual void setHelperPort(std::int64_t port) = 0;
  virtual std::int64_t getHelperPort() = 0;

  // The get and set selectors.
  virtual std::string get(const std::string& selector) = 0;
  virtual std::string get(const std::string& selector, const std::string& deviceID) = 0;
  virtual void set(const std::string& selector, const std::string& value,
                   const std::string& filename) = 0;
  virtual void setForDevice(const std::string& selector, const std::string& deviceID,
                            const std::string& value) = 0;

  // Ends every operation that is waiting for a device (connect, read, write with response,
  // subscribe) at once with -100 "Operation timeout", and every such operation called later:
  // for a service that is stopping and must not wait for a device on its callers' behalf.
  // Nothing waits in an implementation that keeps this empty form.
  virtual void cancelPendingRequests() {}

  // Runs `operation` on this object and answers the last error it left, as one step: callers
  // on other threads cannot slip their own outcome in between. The base form suits a caller
  // that is alone (one request at a time); the engine overrides it for concurrent callers.
  virtual Outcome perform(const std::function<void(PluginApi&)>& operation) {
    operation(*this);
    return Outcome{getLastError(), getLastErrorMessage()};
  }
};

}  // namespace ble
