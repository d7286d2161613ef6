#include "Plugin.h"

#include "DiscoveryJSON.h"
#include "bluetooth/SimWorld.h"
#include "log/LineSink.h"

namespace ble {
namespace {

// The outcome being collected for the operation that runs on this thread, if any.
struct OutcomeCapture {
  const Plugin* owner;
  Outcome outcome;
  bool written = false;
};
thread_local OutcomeCapture* currentCapture = nullptr;

constexpr const char* kNoHelperHere = "helper is not available on this platform";

}  // namespace

Plugin::Plugin(EngineContext context) : context_(context) {
  centralDelegate_ = std::make_unique<CentralDelegate>(context_);
  peripheralDelegate_ = std::make_unique<PeripheralDelegate>(context_);
}

Plugin::~Plugin() = default;

Plugin& Plugin::shared() {
  static Plugin* engine = [] {
    bt::SimRadio* radio = bt::SimWorld::radioFromEnvironment().release();
    return new Plugin(EngineContext{dispatch::systemClock(), logging::standardOutput(),
                                    logging::systemLog(), ScriptScheduler::shared(), *radio});
  }();
  return *engine;
}

void Plugin::setLastError(std::int64_t code, std::optional<std::string> message) {
  std::string text = message ? std::move(*message) : Errors::message(code);
  if (currentCapture != nullptr && currentCapture->owner == this) {
    currentCapture->outcome = Outcome{code, text};
    currentCapture->written = true;
  }
  std::lock_guard lock(stateMutex_);
  last_error_ = code;
  last_error_message_ = std::move(text);
}

std::int64_t Plugin::getLastError() {
  std::lock_guard lock(stateMutex_);
  return last_error_;
}

std::string Plugin::getLastErrorMessage() {
  std::lock_guard lock(stateMutex_);
  return last_error_message_;
}

Outcome Plugin::perform(const std::function<void(PluginApi&)>& operation) {
  OutcomeCapture capture{this, {}, false};
  OutcomeCapture* const outer = currentCapture;
  currentCapture = &capture;
  struct Restore {
    OutcomeCapture* outer;
    ~Restore() { currentCapture = outer; }
  } restore{outer};
  operation(*this);
  if (capture.written) return capture.outcome;
  return Outcome{getLastError(), getLastErrorMessage()};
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

std::string Plugin::currentFileName() {
  std::lock_guard lock(stateMutex_);
  return currentFileName_;
}

ScriptBinder Plugin::enterFile(const std::string& filename) {
  std::lock_guard lock(stateMutex_);
  currentFileName_ = filename;
  return ScriptBinder(context_.scripts, context_.out, filename, defaultFormat_);
}

std::string Plugin::answer(const TextResult& result) {
  if (!result) {
    report(result.error());
    return badResult;
  }
  return result.value();
}

void Plugin::startScan(const std::string& options, const std::string& filename) {
  reset();
  const ScriptBinder scripts = enterFile(filename);
  report(centralDelegate_->startScan(options, scripts));
}

void Plugin::stopScan() {
  reset();
  report(centralDelegate_->stopScan());
}

void Plugin::connect(const std::string& deviceID, const std::string& options, double timeout,
                     const std::string& filename) {
  reset();
  const ScriptBinder scripts = enterFile(filename);
  report(centralDelegate_->connect(deviceID, options, timeout, scripts));
}

void Plugin::disconnect(const std::string& deviceID) {
  reset();
  report(centralDelegate_->disconnect(deviceID));
}

std::string Plugin::read(const std::string& deviceID, const std::string& servID,
                         const std::string& charID, const std::string& format, double timeout) {
  reset();
  return answer(centralDelegate_->read(deviceID, servID, charID, format, timeout));
}

void Plugin::write(const std::string& deviceID, const std::string& servID,
                   const std::string& charID, const std::string& value, const std::string& format,
                   double timeout) {
  reset();
  report(centralDelegate_->write(deviceID, servID, charID, value, format, timeout));
}

void Plugin::subscribe(const std::string& deviceID, const std::string& servID,
                       const std::string& charID, const std::string& script,
                       const std::string& format, double timeout, const std::string& filename) {
  reset();
  const ScriptBinder scripts = enterFile(filename);
  report(centralDelegate_->subscribe(deviceID, servID, charID, script, format, timeout, scripts));
}

void Plugin::startAdvertising(const std::string& options) {
  reset();
  report(peripheralDelegate_->startAdvertising(options));
}

void Plugin::stopAdvertising() {
  reset();
  report(peripheralDelegate_->stopAdvertising());
}

std::string Plugin::getLocalChar(const std::string& servID, const std::string& charID,
                                 const std::string& format) {
  reset();
  return answer(peripheralDelegate_->get(servID, charID, format));
}

void Plugin::setLocalChar(const std::string& servID, const std::string& charID,
                          const std::string& format, const std::string& value) {
  reset();
  // The role takes the value before the format.
  report(peripheralDelegate_->set(servID, charID, value, format));
}

void Plugin::setHelperPort(std::int64_t) {
  setLastError(Errors::kNotImplemented, kNoHelperHere);
}

std::int64_t Plugin::getHelperPort() {
  setLastError(Errors::kNotImplemented, kNoHelperHere);
  return -1;
}

std::string Plugin::get(const std::string& selector) {
  reset();
  if (selector == "devices") {
    const auto discoveries = centralDelegate_->getDiscoveries();
    if (!discoveries) return answer(discoveries.error());
    return devicesDocument(discoveries.value());
  }
  return answer(Status::error(Errors::kNotImplemented));
}

std::string Plugin::get(const std::string&, const std::string&) {
  reset();
  return answer(Status::error(Errors::kNotImplemented));
}

void Plugin::set(const std::string&, const std::string&, const std::string& filename) {
  reset();
  enterFile(filename);
  report(Status::error(Errors::kNotImplemented));
}

void Plugin::setForDevice(const std::string&, const std::string&, const std::string&) {
  reset();
  report(Status::error(Errors::kNotImplemented));
}

}  // namespace ble
