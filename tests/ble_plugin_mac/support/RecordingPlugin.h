#pragma once

#include <cstdint>
#include <deque>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ble_api/PluginApi.h"

namespace hble::testing {

// An event script waiting to be started at idle.
struct QueuedScript {
  std::string fileName;
  std::string scriptName;
  std::string parameter;
};

// The PluginApi behind the test plug-ins, and the record of what their hooks were asked. It
// lives in a shared library of its own, so the test and the plug-in it loads see one instance.
// Only the host's thread uses it.
//
// Every BLE operation is recorded as "name(arg, arg, ...)", leaves the scripted outcome as the
// last error and answers the scripted text. Reading the last error or a setting is not
// recorded; changing a setting is, and leaves the last error alone, as the helper client does.
class RecordingPlugin final : public ble::PluginApi {
 public:
  // Everything back to its first state.
  void reset();

  // What every BLE operation leaves and answers from now on.
  void script(ble::Outcome leaves, std::string text);
  // The next BLE operation throws after it has been recorded.
  void throwOnNextOperation() { throwNext_ = true; }
  // Answer the helper port as a platform without a helper: -1 with error -4, and refuse to
  // change it.
  void withoutHelper() { withoutHelper_ = true; }

  const std::vector<std::string>& calls() const { return calls_; }
  void clearCalls() { calls_.clear(); }

  // The hooks of the plug-in's binding.
  bool refuseStartup = false;
  bool reenterPreferences = false;
  std::vector<std::string> hooks;
  std::deque<QueuedScript> queuedScripts;
  std::vector<std::int64_t> scriptStartCodes;

  void setLastError(std::int64_t code, std::optional<std::string> message) override;
  std::int64_t getLastError() override { return lastError_.code; }
  std::string getLastErrorMessage() override { return lastError_.message; }

  double defaultTimeout() override { return defaultTimeout_; }
  void setDefaultTimeout(double seconds) override;
  std::string defaultFormat() override { return defaultFormat_; }
  void setDefaultFormat(const std::string& format) override;
  void setHelperPort(std::int64_t port) override;
  std::int64_t getHelperPort() override;

  void startScan(const std::string& options, const std::string& filename) override;
  void stopScan() override;
  void connect(const std::string& deviceID, const std::string& options, double timeout,
               const std::string& filename) override;
  void disconnect(const std::string& deviceID) override;
  std::string read(const std::string& deviceID, const std::string& servID,
                   const std::string& charID, const std::string& format, double timeout) override;
  void write(const std::string& deviceID, const std::string& servID, const std::string& charID,
             const std::string& value, const std::string& format, double timeout) override;
  void subscribe(const std::string& deviceID, const std::string& servID, const std::string& charID,
                 const std::string& script, const std::string& format, double timeout,
                 const std::string& filename) override;
  void startAdvertising(const std::string& options) override;
  void stopAdvertising() override;
  std::string getLocalChar(const std::string& servID, const std::string& charID,
                           const std::string& format) override;
  void setLocalChar(const std::string& servID, const std::string& charID,
                    const std::string& format, const std::string& value) override;
  std::string get(const std::string& selector) override;
  std::string get(const std::string& selector, const std::string& deviceID) override;
  void set(const std::string& selector, const std::string& value,
           const std::string& filename) override;
  void setForDevice(const std::string& selector, const std::string& deviceID,
                    const std::string& value) override;

 private:
  template <class... Args>
  void record(const char* name, const Args&... args) {
    std::ostringstream text;
    text << name << '(';
    [[maybe_unused]] const char* separator = "";
    ((text << separator << args, separator = ", "), ...);
    text << ')';
    calls_.push_back(text.str());
  }

  // Records the call, leaves the scripted outcome and answers the scripted text.
  template <class... Args>
  std::string operation(const char* name, const Args&... args) {
    record(name, args...);
    lastError_ = leaves_;
    if (throwNext_) {
      throwNext_ = false;
      throw std::runtime_error("scripted failure");
    }
    return text_;
  }

  std::vector<std::string> calls_;
  ble::Outcome lastError_{0, "No error"};
  ble::Outcome leaves_{0, "No error"};
  std::string text_ = "0";
  bool throwNext_ = false;
  bool withoutHelper_ = false;
  double defaultTimeout_ = 3.0;
  std::string defaultFormat_ = "UTF-8";
  std::int64_t helperPort_ = 24026;
};

RecordingPlugin& recordingPlugin();

}  // namespace hble::testing
