// The central role's connections: connect, disconnect, the discovery of services and
// characteristics that follows a connection, and the queries about connections.

#include <utility>

#include "ble_engine/central/CentralDelegate.h"

namespace ble {
namespace {

// What a failed connection reports when the radio gives no reason: still a failure.
bt::Error connectionFailed() {
  // The code is 0 and the message is the library's connection-error text; didFailToConnect uses
  // this when the radio gives no error, so the waiting connect still ends as a failure and not as
  // success.
  return bt::Error{0, Errors::message(Errors::kConnectionError)};
}

}  // namespace

// Options are parsed on the caller's thread before the queue is entered, so a bad options text
// returns its parse error and starts nothing. A timeout given in the options replaces the
// argument. runBlocking then runs the first lambda, which checks and issues the connect, and hands
// the slot's ending to the second lambda, which turns it into a Status.
Status CentralDelegate::connect(const std::string& deviceID, const std::string& options,
                                double timeout, const ScriptBinder& scripts) {
  auto parsed = parseConnectionOptions(options, scripts);
  if (!parsed) return parsed.error();
  const ConnectionOptions connectOptions = std::move(parsed).value();
  if (connectOptions.timeout) timeout = *connectOptions.timeout;

  // A timeout of 0 passes false as runBlocking's waiting flag, so the connect is issued and the
  // call returns without awaiting didConnect.
  const dispatch::Time deadline = dispatch::deadlineAfter(context_.clock.now(), timeout);
  // The start lambda fills this and the ending lambda reads it, so the timeout's
  // onConnectionFailed script gets the resolved device ID, not the name the caller may have
  // passed.
  std::string resolved;
  return runBlocking(
      queue_, connSlot_, deadline, timeout != 0,
      [&]() -> Result<Slot::Ticket, Status> {
        resolved = resolve(deviceID);
        // The check uses the resolved ID, so a device already connected is refused whether it is
        // named by its ID or by its advertised name.
        if (connections_.contains(resolved)) return Status::error(Errors::kAlreadyConnected);
        auto peripheral = findDevice(resolved);
        if (!peripheral) return peripheral.error();
        if (!central_) {
          return Status::error(Errors::kBluetoothError, "Central manager is not initialized");
        }
        // didConnect and didFailToConnect read their scripts from here when the radio answers, so
        // they always use the options of the most recent connect.
        connOptions_ = connectOptions;
        // A connect still waiting is given up for this one, and its attempt with it.
        Slot::Ticket request = connSlot_.start(
            peripheral.value().get(), [central = central_, attempted = peripheral.value()] {
              central->cancelPeripheralConnection(attempted);
            });
        central_->connect(peripheral.value());
        return request;
      },
      [&](const Slot::Ending& ending) {
        if (ending.timedOut) {
          // Past its deadline the attempt goes on in the radio; if it ever completes,
          // didConnect cancels it.
          if (connectOptions.onConnectionFailed) {
            connectOptions.onConnectionFailed->schedule(resolved);
          }
          return Status::error(Errors::kTimeoutError);
        }
        // The error is the one didFailToConnect passed to the slot, or connectionFailed() when the
        // radio gave none.
        if (ending.error) {
          return Status::error(Errors::kConnectionError, ending.error->localizedDescription);
        }
        return Status::ok();
      });
}

// All four slots are closed in one visit to the queue, so no radio callback can run between the
// closings.
void CentralDelegate::cancelPendingRequests() {
  queue_.sync([this] {
    for (Slot* slot : {&connSlot_, &readSlot_, &writeSlot_, &subscribeSlot_}) slot->close();
  });
}

// A text that resolves to no connected ID gives kNotConnected. The record is erased even when the
// manager is missing and no cancel can be sent.
Status CentralDelegate::disconnect(const std::string& deviceID) {
  return queue_.sync([&] {
    const auto found = connections_.find(resolve(deviceID));
    if (found == connections_.end()) return Status::error(Errors::kNotConnected);
    // The record goes now, so the disconnection that follows starts no onDisconnect script.
    if (central_) central_->cancelPeripheralConnection(found->second.peripheral);
    connections_.erase(found);
    return Status::ok();
  });
}

// A connection is kept only when connSlot_ still awaits this peripheral, compared by address. It
// then gets this object as its delegate, starts service discovery, is recorded under its
// identifier with the scripts from connOptions_, and the onConnect script is scheduled with that
// ID.
void CentralDelegate::didConnect(const std::shared_ptr<bt::Peripheral>& peripheral) {
  if (!peripheral) return;
  log("CentralDelegate: Connected to " + peripheral->description());
  if (!connSlot_.complete(peripheral.get(), std::nullopt)) {
    // Nobody waits for this connection any more (its connect timed out, or another one was
    // issued since): it is not wanted.
    if (central_) central_->cancelPeripheralConnection(peripheral);
    return;
  }
  // The delegate is set before discoverServices, so the discovery callbacks below reach this
  // object.
  peripheral->setDelegate(this);
  peripheral->discoverServices();
  const std::string id = peripheral->identifier().text();
  // A record already stored for the same ID is replaced, scripts included.
  connections_.insert_or_assign(
      id, Connection{peripheral, connOptions_.onDisconnect,
                     connOptions_.onDiscoverServices, connOptions_.onDiscoverCharacteristics});
  if (connOptions_.onConnect) connOptions_.onConnect->schedule(id);
}

void CentralDelegate::didFailToConnect(const std::shared_ptr<bt::Peripheral>& peripheral,
                                       const std::optional<bt::Error>& error) {
  log("CentralDelegate: Failed to connect. " + (error ? error->localizedDescription : ""));
  // The script runs only when the failure ends the connect still waiting; a failure for a
  // peripheral no one awaits is only logged.
  if (!peripheral || !connSlot_.complete(peripheral.get(), error.value_or(connectionFailed()))) {
    return;
  }
  if (connOptions_.onConnectionFailed) {
    connOptions_.onConnectionFailed->schedule(peripheral->identifier().text());
  }
}

void CentralDelegate::didDisconnect(const std::shared_ptr<bt::Peripheral>& peripheral,
                                    const std::optional<bt::Error>&) {
  if (!peripheral) return;
  log("CentralDelegate: Disconnected from " + peripheral->description());
  // Characteristics and notification scripts stay: they serve again after a reconnection.
  const std::string id = peripheral->identifier().text();
  const auto found = connections_.find(id);
  if (found == connections_.end()) return;
  // The script is copied out because erase destroys the record that holds it; it is scheduled
  // after the record is gone.
  const std::optional<FMScript> onDisconnect = found->second.onDisconnect;
  connections_.erase(found);
  if (onDisconnect) onDisconnect->schedule(id);
}

// Asks for the characteristics of every discovered service, then schedules onDiscoverServices with
// the device ID. When services are absent it returns before scheduling, and a peripheral with no
// connection record gets no script.
void CentralDelegate::didDiscoverServices(bt::Peripheral& peripheral,
                                          const std::optional<bt::Error>&) {
  log("CentralDelegate: Discovered services for " + peripheral.description());
  const auto services = peripheral.services();
  if (!services) return;
  for (const auto& service : *services) peripheral.discoverCharacteristics(service);
  const std::string id = peripheral.identifier().text();
  const auto found = connections_.find(id);
  if (found != connections_.end() && found->second.onDiscoverServices) {
    found->second.onDiscoverServices->schedule(id);
  }
}

// Each characteristic is stored in chars_ under device ID, service UUID text and characteristic
// UUID text, replacing any earlier entry with the same key. The onDiscoverCharacteristics script
// gets the device ID and the service UUID joined by a carriage return.
void CentralDelegate::didDiscoverCharacteristics(bt::Peripheral& peripheral, bt::Service& service,
                                                 const std::optional<bt::Error>&) {
  log("CentralDelegate: Discovered characteristics for " + service.description());
  const auto characteristics = service.characteristics();
  if (!characteristics) return;
  const std::string id = peripheral.identifier().text();
  const std::string servID = service.uuid().text();
  for (const auto& characteristic : *characteristics) {
    chars_.insert_or_assign(CharKey{id, servID, characteristic->uuid().text()}, characteristic);
  }
  const auto found = connections_.find(id);
  if (found != connections_.end() && found->second.onDiscoverCharacteristics) {
    found->second.onDiscoverCharacteristics->schedule(id + '\r' + servID);
  }
}

// The map is copied on the queue, so the caller holds a snapshot that later callbacks do not
// change.
std::map<std::string, Connection> CentralDelegate::getConnectedDevices() {
  return queue_.sync([this] { return connections_; });
}

bool CentralDelegate::isConnected(const std::string& deviceID) {
  return queue_.sync([&] { return connections_.contains(resolve(deviceID)); });
}

// Reads the peripheral's live services and characteristics, not chars_, so it reflects discovery
// done so far. An unknown or unconnected device gives kNotConnected.
Result<std::vector<ServiceJSON>, Status> CentralDelegate::getRemoteProfile(
    const std::string& deviceID) {
  return queue_.sync([&]() -> Result<std::vector<ServiceJSON>, Status> {
    const auto found = connections_.find(resolve(deviceID));
    if (found == connections_.end()) return Status::error(Errors::kNotConnected);
    // A UUID whose description equals its text form gets no alias; one with a distinct readable
    // description returns that description.
    const auto aliasOf = [](const bt::UUID& uuid) -> std::optional<std::string> {
      std::string description = uuid.description();
      if (description == uuid.text()) return std::nullopt;
      return description;
    };
    // What the radio has discovered on the device so far, not what was stored from it.
    std::vector<ServiceJSON> profile;
    // Absent services, or absent characteristics in a service, give an empty list and not an
    // error.
    for (const auto& service : found->second.peripheral->services().value_or(
             std::vector<std::shared_ptr<bt::Service>>{})) {
      std::vector<CharacteristicJSON> characteristics;
      for (const auto& characteristic : service->characteristics().value_or(
               std::vector<std::shared_ptr<bt::Characteristic>>{})) {
        characteristics.push_back(CharacteristicJSON{characteristic->uuid().text(),
                                                     aliasOf(characteristic->uuid()),
                                                     propertyString(characteristic->properties())});
      }
      profile.push_back(ServiceJSON{service->uuid().text(), aliasOf(service->uuid()),
                                    std::move(characteristics)});
    }
    return profile;
  });
}

}  // namespace ble
