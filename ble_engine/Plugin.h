#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ble_api/PluginApi.h"
#include "ble_api/Status.h"
#include "ble_engine/EngineContext.h"
#include "ble_engine/central/CentralDelegate.h"
#include "ble_engine/peripheral/PeripheralDelegate.h"

namespace ble {

// The engine's facade: every caller reaches the BLE roles through it. Each operation resets
// the last error, records the calling file's name where it has one, and hands over to a role.
class Plugin final : public PluginApi {
 public:
  explicit Plugin(EngineContext context);
  ~Plugin() override;

  // The production engine, one per process and never destroyed. The first call, from the
  // program's start-up, creates it from `context` (thread-safe, once); later calls answer
  // that same engine and leave their context unused.
  static Plugin& shared(const EngineContext& context);

  const std::string badResult = "?";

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
  void setLocalChar(const std::string& servID, const std::string& charID, const std::string& format,
                    const std::string& value) override;
  void setHelperPort(std::int64_t port) override;
  std::int64_t getHelperPort() override;

  std::string get(const std::string& selector) override;
  std::string get(const std::string& selector, const std::string& deviceID) override;
  void set(const std::string& selector, const std::string& value,
           const std::string& filename) override;
  void setForDevice(const std::string& selector, const std::string& deviceID,
                    const std::string& value) override;

  void cancelPendingRequests() override;

  // Concurrent callers each get the outcome of their own operation.
  Outcome perform(const std::function<void(PluginApi&)>& operation) override;

  std::string currentFileName();
  CentralDelegate& centralDelegate() { return *centralDelegate_; }
  PeripheralDelegate& peripheralDelegate() { return *peripheralDelegate_; }
  EngineContext& context() { return context_; }

 private:
  void reset() { setLastError(Errors::kNoError, std::nullopt); }
  void report(const Status& status) { setLastError(status.code, status.message); }
  std::string answer(const TextResult& result);
  std::string remoteStatus(const std::string& deviceID);
  // Records `filename` as the current file and binds scripts to it.
  ScriptBinder enterFile(const std::string& filename);

  EngineContext context_;

  std::mutex stateMutex_;  // guards the values below; never held while a role works
  std::int64_t last_error_ = Errors::kNoError;
  std::string last_error_message_ = Errors::message(Errors::kNoError);
  std::string currentFileName_;
  double defaultTimeout_ = 3.0;
  std::string defaultFormat_ = "UTF-8";

  std::unique_ptr<CentralDelegate> centralDelegate_;
  std::unique_ptr<PeripheralDelegate> peripheralDelegate_;
};

}  // namespace ble
