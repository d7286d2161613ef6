/*
 * Keeps the one recording plug-in that the tests and the loaded plug-ins share, and implements its
 * API. recordingPlugin hands out a function-local static, created on the first call. The BLE
 * operations each go through the operation template: the call is recorded as text, the scripted
 * outcome becomes the last error, a pending scripted throw is raised, and the scripted text is
 * returned. Setters of settings record themselves and store the value without touching the last
 * error; getters neither record nor change anything. The helper port answers like a platform
 * without a helper once withoutHelper has been called.
 */
#include "RecordingPlugin.h"

#include <stdexcept>

namespace hble::testing {

RecordingPlugin& recordingPlugin() {
  static RecordingPlugin plugin;
  return plugin;
}

// Assigning a fresh object also clears the public hook fields, the queued scripts and the flags,
// not just the recorded calls.
void RecordingPlugin::reset() {
  *this = RecordingPlugin();
}

// Changes only later operations; the current last error stays until the next operation.
void RecordingPlugin::script(ble::Outcome leaves, std::string text) {
  leaves_ = std::move(leaves);
  text_ = std::move(text);
}

void RecordingPlugin::setLastError(std::int64_t code, std::optional<std::string> message) {
  // A missing message is stored as an empty string.
  lastError_ = {code, message.value_or("")};
}

void RecordingPlugin::setDefaultTimeout(double seconds) {
  // Recorded with the stream's default formatting, so 3.0 appears as "setDefaultTimeout(3)".
  record("setDefaultTimeout", seconds);
  defaultTimeout_ = seconds;
}

void RecordingPlugin::setDefaultFormat(const std::string& format) {
  record("setDefaultFormat", format);
  defaultFormat_ = format;
}

void RecordingPlugin::setHelperPort(std::int64_t port) {
  record("setHelperPort", port);
  // The refused call is still recorded; the port keeps its value and the last error becomes -4.
  if (withoutHelper_) {
    lastError_ = {-4, "helper is not available on this platform"};
    return;
  }
  helperPort_ = port;
}

std::int64_t RecordingPlugin::getHelperPort() {
  // Reading the port is not recorded; only the refusal form changes the last error.
  if (!withoutHelper_) return helperPort_;
  lastError_ = {-4, "helper is not available on this platform"};
  return -1;
}

void RecordingPlugin::startScan(const std::string& options, const std::string& filename) {
  // For example, startScan("a", "b.fmp12") records "startScan(a, b.fmp12)".
  operation("startScan", options, filename);
}
void RecordingPlugin::stopScan() {
  operation("stopScan");
}
void RecordingPlugin::connect(const std::string& deviceID, const std::string& options,
                              double timeout, const std::string& filename) {
  operation("connect", deviceID, options, timeout, filename);
}
void RecordingPlugin::disconnect(const std::string& deviceID) {
  operation("disconnect", deviceID);
}
std::string RecordingPlugin::read(const std::string& deviceID, const std::string& servID,
                                  const std::string& charID, const std::string& format,
                                  double timeout) {
  // Returns the scripted text, which is "0" until script changes it.
  return operation("read", deviceID, servID, charID, format, timeout);
}
void RecordingPlugin::write(const std::string& deviceID, const std::string& servID,
                            const std::string& charID, const std::string& value,
                            const std::string& format, double timeout) {
  operation("write", deviceID, servID, charID, value, format, timeout);
}
void RecordingPlugin::subscribe(const std::string& deviceID, const std::string& servID,
                                const std::string& charID, const std::string& script,
                                const std::string& format, double timeout,
                                const std::string& filename) {
  operation("subscribe", deviceID, servID, charID, script, format, timeout, filename);
}
void RecordingPlugin::startAdvertising(const std::string& options) {
  operation("startAdvertising", options);
}
void RecordingPlugin::stopAdvertising() {
  operation("stopAdvertising");
}
std::string RecordingPlugin::getLocalChar(const std::string& servID, const std::string& charID,
                                          const std::string& format) {
  return operation("getLocalChar", servID, charID, format);
}
void RecordingPlugin::setLocalChar(const std::string& servID, const std::string& charID,
                                   const std::string& format, const std::string& value) {
  operation("setLocalChar", servID, charID, format, value);
}
std::string RecordingPlugin::get(const std::string& selector) {
  return operation("get", selector);
}
std::string RecordingPlugin::get(const std::string& selector, const std::string& deviceID) {
  // Both overloads record under "get"; the number of arguments in the record tells them apart.
  return operation("get", selector, deviceID);
}
void RecordingPlugin::set(const std::string& selector, const std::string& value,
                          const std::string& filename) {
  operation("set", selector, value, filename);
}
void RecordingPlugin::setForDevice(const std::string& selector, const std::string& deviceID,
                                   const std::string& value) {
  // Recorded under its own name, not as a second form of set.
  operation("setForDevice", selector, deviceID, value);
}

}  // namespace hble::testing
