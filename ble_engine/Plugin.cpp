/*
 * Implements the engine facade over the central and peripheral roles. Each operation clears the
 * last error, records the calling file and binds scripts where a filename is given, calls a role,
 * and stores the role's status as the new last error; a failing text answer returns "?". The last
 * error, the defaults and the current file sit behind one mutex. perform also collects errors in a
 * thread-local capture, so concurrent callers read their own outcome rather than the shared one.
 * The get and set selectors pick a role query or setter and encode its result as a document or as
 * lines joined by carriage returns.
 */
#include "ble_engine/Plugin.h"

#include <set>
#include <tuple>
#include <vector>

#include "ble_engine/documents/DiscoveryJSON.h"
#include "ble_engine/documents/LocalProfile.h"
#include "ble_engine/documents/RemoteProfileJSON.h"
#include "ble_engine/documents/StatusDocuments.h"
#include "log/LineSink.h"

namespace ble {
namespace {

// The outcome being collected for the operation that runs on this thread, if any.
struct OutcomeCapture {
  // owner keeps a capture from taking errors set on another engine on the same thread; written
  // tells perform whether anything was set.
  const Plugin* owner;
  Outcome outcome;
  bool written = false;
};
// One pointer per thread, pointing at the innermost perform running on it; nested calls save and
// restore the outer one.
thread_local OutcomeCapture* currentCapture = nullptr;

constexpr const char* kNoHelperHere = "helper is not available on this platform";

// The selectors each kind of operation serves; a known one given to the other kind of the
// pair was called with the wrong number of parameters.
const std::set<std::string> kAvailableGetSelectors = {
    "devices", "status", "connections", "remoteprofile", "localprofile", "subscribed"};
const std::set<std::string> kAvailableSetSelectors = {"localprofile", "authorization"};

// For example, get("authorization") finds a known set selector and answers "Wrong number of
// parameters", while get("foo") answers "Unknown selector: foo".
Status wrongSelector(const std::string& selector, const std::set<std::string>& known,
                     const std::string& unknownText) {
  if (known.count(selector) != 0) {
    return Status::error(Errors::kWrongParameters, "Wrong number of parameters");
  }
  return Status::error(Errors::kWrongParameters, unknownText + selector);
}

// An empty list gives an empty text, and there is no trailing separator.
std::string joinLines(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) text += '\r';
    text += items[i];
  }
  return text;
}

}  // namespace

// The roles are built in the body from the member copy of the context, so the references they keep
// point at context_, which lives as long as this engine.
Plugin::Plugin(EngineContext context) : context_(context) {
  centralDelegate_ = std::make_unique<CentralDelegate>(context_);
  peripheralDelegate_ = std::make_unique<PeripheralDelegate>(context_);
}

Plugin::~Plugin() = default;

Plugin& Plugin::shared(const EngineContext& context) {
  static Plugin* engine = new Plugin(context);
  return *engine;
}

void Plugin::setLastError(std::int64_t code, std::optional<std::string> message) {
  // An absent message takes the standard text for the code.
  std::string text = message ? std::move(*message) : Errors::message(code);
  // The capture takes the outcome before the lock, and the shared last error is updated in either
  // case, so getLastError still sees it.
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

// The Restore guard puts the outer capture back when perform leaves, by return or by exception, so
// nesting keeps working. An operation that never sets an error falls back to the shared last
// error, which another thread may have changed in between.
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

// The filename is written and the default format read under one lock, so the binder sees the
// format as it stands when the file is recorded.
ScriptBinder Plugin::enterFile(const std::string& filename) {
  std::lock_guard lock(stateMutex_);
  currentFileName_ = filename;
  return ScriptBinder(context_.scripts, context_.out, filename, defaultFormat_);
}

// A failure becomes the last error and the text "?"; callers tell a real "?" from a failure by the
// last error.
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
  // On success answer sets no error, so the reset above leaves kNoError as this read's outcome.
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

void Plugin::cancelPendingRequests() {
  // Only the central role waits for devices. The last error is left alone: each cancelled
  // operation reports its own -100.
  centralDelegate_->cancelPendingRequests();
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

// No helper exists here; the getter also answers -1 alongside the same error.
void Plugin::setHelperPort(std::int64_t) {
  setLastError(Errors::kNotImplemented, kNoHelperHere);
}

std::int64_t Plugin::getHelperPort() {
  setLastError(Errors::kNotImplemented, kNoHelperHere);
  return -1;
}

// Each selector runs at most one role query; a failing query goes through answer, so the text is
// "?" and the error is its status.
std::string Plugin::get(const std::string& selector) {
  reset();
  if (selector == "devices") {
    const auto discoveries = centralDelegate_->getDiscoveries();
    if (!discoveries) return answer(discoveries.error());
    return devicesDocument(discoveries.value());
  }
  if (selector == "status") {
    LocalStatusJSON status;
    std::tie(status.bluetooth, status.isScanning) =
        centralDelegate_->getBluetoothStatusAndScanning();
    status.isAdvertising = peripheralDelegate_->isAdvertising();
    return encode(status);
  }
  if (selector == "connections") {
    std::vector<std::string> deviceIDs;
    for (const auto& [deviceID, connection] : centralDelegate_->getConnectedDevices()) {
      deviceIDs.push_back(deviceID);
    }
    return joinLines(deviceIDs);
  }
  if (selector == "localprofile") {
    const auto profile = peripheralDelegate_->profile();
    if (!profile) return answer(Status::error(Errors::kNoData, "No local profile"));
    return LocalProfileDocument::encode(*profile);
  }
  if (selector == "subscribed") return joinLines(peripheralDelegate_->getSubscribed());
  return answer(wrongSelector(selector, kAvailableGetSelectors, "Unknown selector: "));
}

std::string Plugin::get(const std::string& selector, const std::string& deviceID) {
  reset();
  if (selector == "remoteprofile") {
    const auto profile = centralDelegate_->getRemoteProfile(deviceID);
    if (!profile) return answer(profile.error());
    return remoteProfileDocument(profile.value());
  }
  if (selector == "devicename") {
    const auto name = centralDelegate_->getDeviceName(deviceID);
    if (!name) return answer(name.error());
    return name.value().value_or(badResult);  // a device without a name: "?" and no error
  }
  if (selector == "status") return remoteStatus(deviceID);
  if (selector == "uuid") return answer(centralDelegate_->getUUID(deviceID));
  return answer(wrongSelector(selector, kAvailableGetSelectors, "Unknown selector: "));
}

// Always a document: a text that nothing knows is reported as itself, related to nothing.
std::string Plugin::remoteStatus(const std::string& deviceID) {
  RemoteStatusJSON status;
  // A known name is replaced by its device ID, or by the duplicate marker for a name several
  // devices gave; any other text is used as it is.
  const auto named = centralDelegate_->getUUID(deviceID);
  status.UUID = named ? named.value() : deviceID;
  // The name is filled only when the ID is discovered; a discovered device without a name sets it
  // to none.
  if (const auto name = centralDelegate_->getDeviceName(status.UUID)) status.name = name.value();
  const auto subscriptions = peripheralDelegate_->getSubscribedFor(status.UUID);
  status.authorizationLevel = peripheralDelegate_->getAuthorizationLevel(status.UUID);
  // Each test that holds outranks the ones before it.
  status.relationship = "none";
  // The central tests take the text as given, the peripheral tests the resolved ID.
  if (centralDelegate_->isDiscovered(deviceID)) status.relationship = "discoveredPeripheral";
  if (centralDelegate_->isConnected(deviceID)) status.relationship = "connectedPeripheral";
  if (peripheralDelegate_->isKnown(status.UUID)) status.relationship = "knownCentral";
  if (peripheralDelegate_->isSubscribed(status.UUID)) status.relationship = "subscribedCentral";
  if (subscriptions) status.subscribedFor.assign(subscriptions->begin(), subscriptions->end());
  return encode(status);
}

void Plugin::set(const std::string& selector, const std::string& value,
                 const std::string& filename) {
  reset();
  // The file is entered before the selector is checked, so even an unknown selector changes the
  // current file name.
  const ScriptBinder scripts = enterFile(filename);
  if (selector == "localprofile") return report(peripheralDelegate_->setProfile(value, scripts));
  report(wrongSelector(selector, kAvailableSetSelectors, "Unknown parameter: "));
}

void Plugin::setForDevice(const std::string& selector, const std::string& deviceID,
                          const std::string& value) {
  reset();
  if (selector == "authorization") {
    // A value the parser refuses, or a negative one such as "-1", is reported as invalid before
    // the role sees it.
    const auto level = parseDecimalInteger(value);
    if (!level || *level < 0) {
      return report(Status::error(Errors::kWrongParameters, "Invalid authorization level"));
    }
    return report(peripheralDelegate_->setAuthorizationLevel(deviceID, *level));
  }
  report(wrongSelector(selector, kAvailableSetSelectors, "Unknown parameter: "));
}

}  // namespace ble
