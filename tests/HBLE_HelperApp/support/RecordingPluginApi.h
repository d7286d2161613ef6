/*
 * Records each PluginApi call as the text "name(arg, arg, ...)" together with whether it ran
 * inside perform(), and keeps a stored last error that every operation overwrites with a scripted
 * outcome. perform() marks the calling thread, runs the operation and then answers the stored
 * outcome, so a route's envelope shows whatever its operation left. Tests script the outcome and
 * text, may arm a one-shot thrower, read calls() or callTexts() and reset with clear(). A mutex
 * guards the recorded state so that calls made on any thread are recorded and can be read back.
 */
#pragma once

#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "ble_api/PluginApi.h"

namespace helper::testing {

// A stand-in engine that records every operation called on it, with its arguments, and
// whether the call ran inside perform(). Every operation except the last-error ones leaves
// the scripted outcome as its last error; the text operations answer the scripted text.
class RecordingPluginApi final : public ble::PluginApi {
 public:
  struct Call {
    std::string text;  // "name(arg, arg, ...)"
    bool inPerform;
  };

  // What every operation leaves as the last error, and what text operations answer.
  void script(ble::Outcome leaves, std::string text) {
    std::lock_guard lock(mutex_);
    leaves_ = std::move(leaves);
    text_ = std::move(text);
  }
  // Called inside the next operation; lets a test make it throw.
  void throwOnNextOperation(std::function<void()> thrower) {
    std::lock_guard lock(mutex_);
    thrower_ = std::move(thrower);
  }
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::string> callTexts() const {
    std::vector<std::string> texts;
    for (const Call& call : calls()) texts.push_back(call.text);
    return texts;
  }
  // Forgets the calls and puts the last error back to its first value.
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
    stored_ = kInitial;
  }

  // inPerform_ is thread_local and reset by Leave's destructor, so it is cleared even when the
  // operation throws; the outcome answered is whatever stored_ holds after the operation.
  ble::Outcome perform(const std::function<void(ble::PluginApi&)>& operation) override {
    inPerform_ = true;
    struct Leave {
      ~Leave() { inPerform_ = false; }
    } leave;
    operation(*this);
    std::lock_guard lock(mutex_);
    return stored_;
  }

  // With no message, "none" is recorded and "Unknown error" stored. The code is printed as an
  // int64, so the 32-bit narrowing the tests expect happens before this call.
  void setLastError(std::int64_t code, std::optional<std::string> message) override {
    record("setLastError", code, message ? *message : std::string("none"));
    std::lock_guard lock(mutex_);
    stored_ = {code, message ? *message : std::string("Unknown error")};
  }
  // Reading the last error leaves stored_ unchanged, so after clear() this answers 21.
  std::int64_t getLastError() override {
    record("getLastError");
    std::lock_guard lock(mutex_);
    return stored_.code;
  }
  std::string getLastErrorMessage() override {
    record("getLastErrorMessage");
    std::lock_guard lock(mutex_);
    return stored_.message;
  }

  // Settings calls go through operation() too, so they also leave the scripted outcome.
  double defaultTimeout() override {
    operation("defaultTimeout");
    return 3.0;
  }
  void setDefaultTimeout(double seconds) override { operation("setDefaultTimeout", seconds); }
  std::string defaultFormat() override {
    operation("defaultFormat");
    return "UTF-8";
  }
  void setDefaultFormat(const std::string& format) override {
    operation("setDefaultFormat", format);
  }

  void startScan(const std::string& options, const std::string& filename) override {
    operation("startScan", options, filename);
  }
  void stopScan() override { operation("stopScan"); }
  void connect(const std::string& deviceID, const std::string& options, double timeout,
               const std::string& filename) override {
    operation("connect", deviceID, options, timeout, filename);
  }
  void disconnect(const std::string& deviceID) override { operation("disconnect", deviceID); }
  std::string read(const std::string& deviceID, const std::string& servID,
                   const std::string& charID, const std::string& format, double timeout) override {
    return operation("read", deviceID, servID, charID, format, timeout);
  }
  void write(const std::string& deviceID, const std::string& servID, const std::string& charID,
             const std::string& value, const std::string& format, double timeout) override {
    operation("write", deviceID, servID, charID, value, format, timeout);
  }
  void subscribe(const std::string& deviceID, const std::string& servID, const std::string& charID,
                 const std::string& script, const std::string& format, double timeout,
                 const std::string& filename) override {
    operation("subscribe", deviceID, servID, charID, script, format, timeout, filename);
  }
  void startAdvertising(const std::string& options) override {
    operation("startAdvertising", options);
  }
  void stopAdvertising() override { operation("stopAdvertising"); }
  std::string getLocalChar(const std::string& servID, const std::string& charID,
                           const std::string& format) override {
    return operation("getLocalChar", servID, charID, format);
  }
  void setLocalChar(const std::string& servID, const std::string& charID, const std::string& format,
                    const std::string& value) override {
    operation("setLocalChar", servID, charID, format, value);
  }
  void setHelperPort(std::int64_t port) override { operation("setHelperPort", port); }
  std::int64_t getHelperPort() override {
    operation("getHelperPort");
    // Answers -1 whatever port was set.
    return -1;
  }

  // Both overloads record "get"; only the number of arguments tells them apart.
  std::string get(const std::string& selector) override { return operation("get", selector); }
  std::string get(const std::string& selector, const std::string& deviceID) override {
    return operation("get", selector, deviceID);
  }
  void set(const std::string& selector, const std::string& value,
           const std::string& filename) override {
    operation("set", selector, value, filename);
  }
  void setForDevice(const std::string& selector, const std::string& deviceID,
                    const std::string& value) override {
    operation("setForDevice", selector, deviceID, value);
  }

 private:
  // The fold writes the separator before each argument, empty the first time and ", " after that;
  // the text is built before taking the lock.
  template <class... Args>
  void record(const char* name, const Args&... args) {
    std::ostringstream text;
    text << name << '(';
    [[maybe_unused]] const char* separator = "";
    ((text << separator << args, separator = ", "), ...);
    text << ')';
    std::lock_guard lock(mutex_);
    calls_.push_back({text.str(), inPerform_});
  }

  // Records the call, leaves the scripted outcome and answers the scripted text.
  template <class... Args>
  std::string operation(const char* name, const Args&... args) {
    record(name, args...);
    std::function<void()> thrower;
    {
      std::lock_guard lock(mutex_);
      thrower.swap(thrower_);
      stored_ = leaves_;
    }
    if (thrower) thrower();
    std::lock_guard lock(mutex_);
    return text_;
  }

  // Per thread, so a call made on another thread is not marked as inside perform().
  static inline thread_local bool inPerform_ = false;

  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  // The last error that clear() puts back.
  static inline const ble::Outcome kInitial{21, "initial"};
  ble::Outcome stored_ = kInitial;
  ble::Outcome leaves_{-13, "scripted"};
  std::string text_ = "text-answer";
  std::function<void()> thrower_;
};

}  // namespace helper::testing
