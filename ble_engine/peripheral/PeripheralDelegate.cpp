/*
 * Plays the BLE peripheral role for the engine. A profile document becomes platform services and
 * characteristics, advertising starts and stops with an optional timed stop, and remote centrals'
 * requests are served from the values the characteristic objects hold. Every public operation runs
 * synchronously on queue_, and the manager delivers its callbacks there too, so chars_, devices_,
 * profile_ and the advertising state are only touched on that queue. A central enters devices_
 * when it first reads, writes or subscribes, and its level, set by the solution, gates
 * characteristics that have a protection level; reads, writes and subscription changes schedule
 * the characteristic's bound scripts.
 */
#include "ble_engine/peripheral/PeripheralDelegate.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "ble_engine/BluetoothErrors.h"
#include "ble_engine/formats/Formatter.h"
#include "bluetooth/UUID.h"
#include "fm_text/Lowercase.h"
#include "fm_text/Numbers.h"

namespace ble {
namespace {

// The local name advertised when the advertising options give no display name.
constexpr const char* kDefaultDisplayName = "HBLE Plug-in";

// Substring tests, so "writewithoutresponse" alone also sets the write bit.
std::uint32_t propertiesOf(const std::string& text) {
  // The text is lowered first, so matching ignores case; for example "Read, Notify" sets the read
  // and notify bits.
  const std::string lowered = fmtext::lowercasedAscii(text);
  const auto has = [&](const char* word) { return lowered.find(word) != std::string::npos; };
  std::uint32_t bits = 0;
  if (has("read")) bits += bt::property::kRead;
  if (has("write")) bits += bt::property::kWrite;
  if (has("notify")) bits += bt::property::kNotify;
  if (has("writewithoutresponse")) bits += bt::property::kWriteWithoutResponse;
  return bits;
}

// Encryption is required for both reads and writes or for neither; a missing encrypted flag counts
// as false.
std::uint32_t permissionsOf(const LocalCharacteristicJSON& c) {
  if (c.encrypted.value_or(false)) {
    return bt::permission::kReadEncryptionRequired | bt::permission::kWriteEncryptionRequired;
  }
  return bt::permission::kReadable | bt::permission::kWriteable;
}

std::optional<FMScript> scriptFor(const std::optional<std::string>& name, const std::string& format,
                                  const ScriptBinder& scripts) {
  // An event with no script name gets no script; binding also gives none for an empty name, since
  // FMScript::make refuses it.
  if (!name) return std::nullopt;
  return scripts.bind(*name, format);
}

void runScript(const std::optional<FMScript>& script, const std::string& central,
               const Bytes& value) {
  if (script) script->schedule(central, value);
}

}  // namespace

// Mixes the two string hashes with the service hash shifted and added on one side only, so
// swapping servID and charID usually gives a different value.
std::size_t LocalCharKeyHash::operator()(const LocalCharKey& key) const {
  const std::size_t first = std::hash<std::string>{}(key.servID);
  return first ^ (std::hash<std::string>{}(key.charID) + 0x9e3779b97f4a7c15ULL + (first << 6) +
                  (first >> 2));
}

// context is held by reference and must outlive this object.
PeripheralDelegate::PeripheralDelegate(EngineContext& context)
    : context_(context), queue_("peripheral.queue", context.clock) {
  context_.out.line("PeripheralDelegate: Starting Bluetooth");
  // Made on the queue: the manager reports to it from the start.
  queue_.sync([&] { peripheral_ = context_.radio.makePeripheralManager(*this, queue_); });
}

// The close runs as a step on queue_, so it cannot interleave with a callback step running there.
PeripheralDelegate::~PeripheralDelegate() {
  queue_.sync([&] {
    if (peripheral_) peripheral_->close();
  });
}

// Profile and publication

Status PeripheralDelegate::setProfile(const std::string& text, const ScriptBinder& scripts) {
  const auto advertising = [] {
    return Status::error(Errors::kAlreadyAdvertising, "Cannot change profile while advertising");
  };
  if (isAdvertising()) return advertising();
  // An empty text stands for an empty profile; a text that fails to load or validate returns its
  // status and leaves the current profile and publication as they were.
  const auto loaded = LocalProfileDocument::loadProfile(text.empty() ? "[]" : text);
  if (!loaded) return loaded.error();
  if (Status valid = LocalProfileDocument::isValidProfile(loaded.value()); !valid.isOk()) {
    return valid;
  }
  return queue_.sync([&] {
    // Advertising may have started since the first look.
    if (shouldAdvertise_) return advertising();
    // Stored before publishing, so profile() returns it even when there is no manager to publish
    // to.
    profile_ = loaded.value();
    if (peripheral_) publish(*profile_, scripts);
    return Status::ok();
  });
}

std::optional<LocalProfile> PeripheralDelegate::profile() {
  return queue_.sync([&] { return profile_; });
}

// Rebuilds chars_ and services_ from scratch, so characteristics of the previous profile stop
// answering lookups and their values go with them. Scripts bind with the characteristic's own
// format, or "UTF-8" when it has none, not with the binder's default format.
void PeripheralDelegate::publish(const LocalProfile& services, const ScriptBinder& scripts) {
  chars_.clear();
  services_.clear();
  for (const auto& service : services) {
    std::vector<std::shared_ptr<bt::MutableCharacteristic>> list;
    for (const auto& c : service.characteristics) {
      // The document passed its checks, so its UUID texts parse.
      const auto uuid = bt::UUID::parse(c.UUID);
      if (!uuid) continue;
      auto characteristic = std::make_shared<bt::MutableCharacteristic>(
          *uuid, propertiesOf(c.properties), permissionsOf(c));
      list.push_back(characteristic);
      const std::string format = c.format.value_or("UTF-8");
      chars_[LocalCharKey{service.UUID, c.UUID}] =
          LocalChar{characteristic,
                    c.protection.value_or(0),
                    scriptFor(c.afterRead, format, scripts),
                    scriptFor(c.afterWrite, format, scripts),
                    scriptFor(c.afterSubscribe, format, scripts),
                    scriptFor(c.afterUnsubscribe, format, scripts)};
    }
    const auto uuid = bt::UUID::parse(service.UUID);
    if (!uuid) continue;
    auto published = std::make_shared<bt::MutableService>(*uuid, true);
    published->setCharacteristics(std::move(list));
    services_.push_back(std::move(published));
  }
  pushServices();
}

// Hands the services to the platform again; their characteristics keep their values.
void PeripheralDelegate::pushServices() {
  // Removing first keeps a republish from adding the same services twice. peripheral_ must be set;
  // both callers check it before calling.
  peripheral_->removeAllServices();
  for (const auto& service : services_) peripheral_->addService(service);
}

void PeripheralDelegate::peripheralManagerDidUpdateState() {
  // Other states are ignored here; while the manager is not powered on, startAdvertising refuses
  // to start.
  if (!peripheral_ || peripheral_->state() != bt::ManagerState::poweredOn) return;
  context_.out.line("PeripheralDelegate: Is powered on");
  // The platform drops published services and ends advertising when it loses power, and
  // ignores them while it has none: publish the profile again now that it can be served, and
  // go on advertising if the solution has not stopped it meanwhile.
  if (profile_) pushServices();
  // advertisement_ still holds the data of the advertising that was on, so the restart uses the
  // same local name.
  if (shouldAdvertise_) peripheral_->startAdvertising(advertisement_);
}

// Advertising

Status PeripheralDelegate::startAdvertising(const std::string& text) {
  // Parsed before entering the queue, so a malformed options text fails without waiting for it.
  const auto options = parseAdvertisingOptions(text);
  if (!options) return options.error();
  Status status = queue_.sync([&]() -> Status {
    // The checks run in this order: no manager, already advertising, no or empty profile, not
    // powered on; the first that applies is the error returned.
    if (!peripheral_)
      return Status::error(Errors::kBluetoothError, "Peripheral is not yet initialized");
    if (shouldAdvertise_) return Status::error(Errors::kAlreadyAdvertising);
    if (!profile_ || profile_->empty())
      return Status::error(Errors::kNoData, "No services to advertise");
    const bt::ManagerState state = peripheral_->state();
    if (state != bt::ManagerState::poweredOn) {
      return Status::error(Errors::kBluetoothError, Errors::bluetoothErrorMessage(state));
    }
    // Set before the platform confirms; didStartAdvertising clears it if the platform reports a
    // failure.
    shouldAdvertise_ = true;
    // Each start gets a new session number, which its stop timer carries. Example: start with a
    // stop in 10 s (session 1), stop by hand at 2 s, start again (session 2); if the first timer
    // still fired, stopAdvertisingSession(1) would see session 2 and do nothing.
    const std::uint64_t session = ++advertisingSession_;
    advertisement_ = {
        {bt::advertisement::kLocalName, options.value().displayName.value_or(kDefaultDisplayName)}};
    peripheral_->startAdvertising(advertisement_);
    if (const auto stopAfter = options.value().stopAfter) {
      context_.out.line("PeripheralDelegate: Scheduling stop advertising in " +
                        fmtext::secondsText(*stopAfter) + "s");
      const dispatch::Time deadline = dispatch::deadlineAfter(context_.clock.now(), *stopAfter);
      // One so far ahead that it never comes is not worth a timer.
      if (deadline != dispatch::kForever) {
        stopTimer_ =
            queue_.asyncAfter(deadline, [this, session] { stopAdvertisingSession(session); });
      }
    }
    return Status::ok();
  });
  if (status.isOk()) context_.out.line("Started advertising");
  return status;
}

// The automatic stop ends only the advertising that scheduled it.
void PeripheralDelegate::stopAdvertisingSession(std::uint64_t session) {
  // Also returns when advertising has already ended, by hand or through a start failure.
  if (!shouldAdvertise_ || session != advertisingSession_) return;
  // Reset rather than cancelled: the timer running this step is the one being forgotten.
  stopTimer_.reset();
  context_.out.line("PeripheralDelegate: Stopping advertising");
  if (peripheral_) peripheral_->stopAdvertising();
  shouldAdvertise_ = false;
}

// Advertising that ends before its stop time drops its timer, so that timers of advertising
// long gone do not pile up on the queue until their far deadlines.
void PeripheralDelegate::dropStopTimer() {
  // std::exchange empties stopTimer_ before the cancel, so no later step can see or cancel the
  // same timer again.
  if (stopTimer_) queue_.cancel(*std::exchange(stopTimer_, std::nullopt));
}

void PeripheralDelegate::didStartAdvertising(const std::optional<bt::Error>& error) {
  // Only a reported error needs handling, and an error that arrives after advertising was stopped
  // is ignored.
  if (!error || !shouldAdvertise_) return;
  context_.out.line("PeripheralDelegate: Failed to start advertising: " +
                    error->localizedDescription);
  shouldAdvertise_ = false;
  dropStopTimer();
}

Status PeripheralDelegate::stopAdvertising() {
  return queue_.sync([&] {
    // Stopping while not advertising is an error, not a no-op.
    if (!shouldAdvertise_) return Status::error(Errors::kNotAdvertising);
    context_.out.line("PeripheralDelegate: Stopping advertising");
    if (peripheral_) peripheral_->stopAdvertising();
    shouldAdvertise_ = false;
    dropStopTimer();
    return Status::ok();
  });
}

bool PeripheralDelegate::isAdvertising() {
  return queue_.sync([&] { return shouldAdvertise_; });
}

// Remote centrals

const LocalChar* PeripheralDelegate::localCharFromID(const std::string& servID,
                                                     const std::string& charID) const {
  const auto it = chars_.find(LocalCharKey{servID, charID});
  return it == chars_.end() ? nullptr : &it->second;
}

CentralDevice& PeripheralDelegate::deviceFor(const bt::RemoteCentral& central) {
  // try_emplace keeps an existing entry, so a known central's level and subscriptions survive; a
  // new one starts at level 0 with no subscriptions, keyed by its identifier text.
  return devices_.try_emplace(central.identifier.text(), CentralDevice{central, {}, 0})
      .first->second;
}

const LocalChar* PeripheralDelegate::localCharFromRequest(
    const std::shared_ptr<bt::AttRequest>& request) {
  // The central is registered before any check, so even a refused request makes it known. Each
  // refusal is answered here, so callers only return on nullptr.
  const std::int64_t level = deviceFor(request->central()).authorizationLevel;
  const auto& characteristic = request->characteristic();
  const auto service = characteristic->service();
  if (!service) {
    context_.out.line("PeripheralDelegate: Service UUID missing from CBATTRequest");
    peripheral_->respond(request, bt::AttResult::attributeNotFound);
    return nullptr;
  }
  const LocalChar* local = localCharFromID(service->uuid().text(), characteristic->uuid().text());
  if (local == nullptr) {
    context_.out.line("PeriodheralDelegate: Characteristic UUID missing from CBATTRequest");
    peripheral_->respond(request, bt::AttResult::attributeNotFound);
    return nullptr;
  }
  // Example: a central at the default level 0 is refused a characteristic with protection 2 until
  // setAuthorizationLevel gives it 2 or more; protection 0 admits any central at level 0 or above.
  if (level < local->protectionLevel) {
    context_.out.line("PeriodheralDelegate: Insufficient authorization level");
    peripheral_->respond(request, bt::AttResult::requestNotSupported);
    return nullptr;
  }
  return local;
}

void PeripheralDelegate::didReceiveRead(const std::shared_ptr<bt::AttRequest>& request) {
  context_.out.line("PeripheralDelegate: Got read request");
  // An empty value is set first so that each error response below carries no earlier data.
  request->setValue(Bytes{});
  const LocalChar* local = localCharFromRequest(request);
  if (local == nullptr) return;
  const auto value = local->characteristic->value();
  // A characteristic whose value was never set answers attributeNotFound.
  if (!value) return peripheral_->respond(request, bt::AttResult::attributeNotFound);
  // A long value is read in pieces, each from its offset.
  const std::size_t offset = request->offset();
  // Example: with a 10-byte value, offset 4 serves bytes 4 to 9, offset 10 serves an empty value,
  // and offset 11 is refused.
  if (offset > value->size()) return peripheral_->respond(request, bt::AttResult::invalidOffset);
  Bytes served(value->begin() + static_cast<std::ptrdiff_t>(offset), value->end());
  // The whole rest of the value from the offset must fit the central's maximum update length; it
  // is refused, not cut.
  if (served.size() > request->central().maximumUpdateValueLength) {
    return peripheral_->respond(request, bt::AttResult::invalidAttributeValueLength);
  }
  request->setValue(std::move(served));
  peripheral_->respond(request, bt::AttResult::success);
  // The script gets the whole value, not the piece served.
  runScript(local->afterRead, request->central().identifier.text(), *value);
}

void PeripheralDelegate::didReceiveWrite(
    const std::vector<std::shared_ptr<bt::AttRequest>>& requests) {
  // A refused request ends the loop with a return, so the requests after it in the same batch are
  // not processed.
  for (const auto& request : requests) {
    context_.out.line("PeripheralDelegate: Got write request");
    const LocalChar* local = localCharFromRequest(request);
    if (local == nullptr) return;
    const auto piece = request->value();
    if (!piece) return peripheral_->respond(request, bt::AttResult::attributeNotFound);
    // A long write arrives in pieces, each at its offset into what came before.
    Bytes value = local->characteristic->value().value_or(Bytes{});
    const std::size_t offset = request->offset();
    if (offset > value.size()) return peripheral_->respond(request, bt::AttResult::invalidOffset);
    value.resize(offset);
    value.insert(value.end(), piece->begin(), piece->end());
    local->characteristic->setValue(value);
    peripheral_->respond(request, bt::AttResult::success);
    // Runs once for each piece, with the value as assembled so far.
    runScript(local->afterWrite, request->central().identifier.text(), value);
  }
}

const LocalChar* PeripheralDelegate::localCharOf(
    const std::shared_ptr<bt::MutableCharacteristic>& characteristic) {
  // A characteristic attached to no service has no key, so no LocalChar is found and no script
  // runs.
  const auto service = characteristic->service();
  if (!service) return nullptr;
  return localCharFromID(service->uuid().text(), characteristic->uuid().text());
}

void PeripheralDelegate::didSubscribe(
    const bt::RemoteCentral& central,
    const std::shared_ptr<bt::MutableCharacteristic>& characteristic) {
  context_.out.line("PeripheralDelegate: Got subscribe request");
  // Subscriptions are kept by characteristic UUID text alone, so the same UUID in two services
  // counts once.
  deviceFor(central).subscriptions.insert(characteristic->uuid().text());
  if (const LocalChar* local = localCharOf(characteristic)) {
    runScript(local->afterSubscribe, central.identifier.text(),
              local->characteristic->value().value_or(Bytes{}));
  }
}

void PeripheralDelegate::didUnsubscribe(
    const bt::RemoteCentral& central,
    const std::shared_ptr<bt::MutableCharacteristic>& characteristic) {
  context_.out.line("PeripheralDelegate: Got unsubscribe request");
  // Unlike subscribing, unsubscribing does not make an unknown central known.
  const auto known = devices_.find(central.identifier.text());
  if (known != devices_.end()) known->second.subscriptions.erase(characteristic->uuid().text());
  if (const LocalChar* local = localCharOf(characteristic)) {
    runScript(local->afterUnsubscribe, central.identifier.text(),
              local->characteristic->value().value_or(Bytes{}));
  }
}

// Local values

Status PeripheralDelegate::set(const std::string& servID, const std::string& charID,
                               const std::string& value, const std::string& format) {
  return queue_.sync([&]() -> Status {
    const LocalChar* local = localCharFromID(servID, charID);
    if (local == nullptr)
      return Status::error(Errors::kWrongParameters, "Characteristic does not exist");
    auto bytes = Formatter::stringToBinary(value, format);
    if (!bytes) {
      const std::string& message = bytes.error().message;
      return Status::error(Errors::kWriteError,
                           message.empty() ? "Failed to encode data" : message);
    }
    // The value is stored before the length check, so a "Data is too long" error leaves it set
    // locally but not sent to any central.
    local->characteristic->setValue(bytes.value());
    // Only centrals at the characteristic's level hear of the change.
    std::vector<bt::RemoteCentral> recipients;
    // The limit starts at the largest size_t, so with no eligible central any length passes.
    // Example: eligible centrals with limits 20 and 182 give a limit of 20, and a 25-byte value
    // fails.
    std::size_t limit = std::numeric_limits<std::size_t>::max();
    for (const auto& [id, device] : devices_) {
      if (device.authorizationLevel < local->protectionLevel) continue;
      recipients.push_back(device.central);
      limit = std::min(limit, device.central.maximumUpdateValueLength);
    }
    if (bytes.value().size() > limit)
      return Status::error(Errors::kNotifyError, "Data is too long");
    if (peripheral_) peripheral_->updateValue(bytes.value(), local->characteristic, recipients);
    return Status::ok();
  });
}

TextResult PeripheralDelegate::get(const std::string& servID, const std::string& charID,
                                   const std::string& format) {
  return queue_.sync([&]() -> TextResult {
    const LocalChar* local = localCharFromID(servID, charID);
    if (local == nullptr)
      return Status::error(Errors::kWrongParameters, "Characteristic does not exist");
    const auto value = local->characteristic->value();
    // Here an unset value is a kNoData error, where a remote read answers attributeNotFound.
    if (!value) return Status::error(Errors::kNoData, "Cannot get value of unset characteristic");
    auto text = Formatter::binaryToString(*value, format);
    if (!text) {
      const std::string& message = text.error().message;
      // A formatter error with an empty message gets a generic one.
      return Status::error(Errors::kReadError, message.empty() ? "Failed to decode data" : message);
    }
    return std::move(text).value();
  });
}

// Centrals as the solution sees them

Status PeripheralDelegate::setAuthorizationLevel(const std::string& uuid, std::int64_t level) {
  return queue_.sync([&] {
    const auto it = devices_.find(uuid);
    // Only centrals that have already read, written or subscribed can be given a level; a level
    // cannot be set before a central's first contact.
    if (it == devices_.end()) {
      return Status::error(Errors::kUnknownDevice,
                           uuid + " is not a UUID of a known central device");
    }
    it->second.authorizationLevel = level;
    return Status::ok();
  });
}

std::int64_t PeripheralDelegate::getAuthorizationLevel(const std::string& uuid) {
  return queue_.sync([&]() -> std::int64_t {
    const auto it = devices_.find(uuid);
    // An unknown central reads as 0, the same as a known one at the default level.
    return it == devices_.end() ? 0 : it->second.authorizationLevel;
  });
}

bool PeripheralDelegate::isKnown(const std::string& uuid) {
  return queue_.sync([&] { return devices_.count(uuid) != 0; });
}

bool PeripheralDelegate::isSubscribed(const std::string& uuid) {
  return queue_.sync([&] {
    const auto it = devices_.find(uuid);
    // True while the central has at least one subscription.
    return it != devices_.end() && !it->second.subscriptions.empty();
  });
}

std::vector<std::string> PeripheralDelegate::getSubscribed() {
  return queue_.sync([&] {
    std::vector<std::string> ids;
    for (const auto& [id, device] : devices_) {
      if (!device.subscriptions.empty()) ids.push_back(id);
    }
    return ids;
  });
}

std::optional<std::set<std::string>> PeripheralDelegate::getSubscribedFor(const std::string& uuid) {
  return queue_.sync([&]() -> std::optional<std::set<std::string>> {
    const auto it = devices_.find(uuid);
    // nullopt tells an unknown central apart from a known one with no subscriptions.
    if (it == devices_.end()) return std::nullopt;
    return it->second.subscriptions;
  });
}

std::size_t PeripheralDelegate::subscribeCount() {
  // Counts every known central, including those with no subscription.
  return queue_.sync([&] { return devices_.size(); });
}

}  // namespace ble
