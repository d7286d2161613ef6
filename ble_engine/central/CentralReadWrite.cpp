// The central role's GATT client: reads, writes, subscriptions and the value updates that
// answer reads and carry notifications.

#include <utility>

#include "ble_engine/central/CentralDelegate.h"
#include "ble_engine/formats/Formatter.h"

namespace ble {

// A name shared by several devices gives kMultipleDevices, and an ID with no connection record
// gives kNotConnected.
Result<std::shared_ptr<bt::Peripheral>, Status> CentralDelegate::findConnectedPeripheral(
    const std::string& deviceID) {
  const std::string& resolved = resolve(deviceID);
  if (resolved == kDuplicateMarker) return Status::error(Errors::kMultipleDevices);
  const auto found = connections_.find(resolved);
  if (found == connections_.end()) return Status::error(Errors::kNotConnected);
  return found->second.peripheral;
}

// The key uses the resolved device ID, but the service and characteristic IDs are compared as
// given text. They must match the UUID text that didDiscoverCharacteristics stored.
Result<std::shared_ptr<bt::Characteristic>, Status> CentralDelegate::findCharacteristic(
    const std::string& deviceID, const std::string& servID, const std::string& charID) {
  // Only what discovery stored is found; the peripheral itself is not searched.
  const auto found = chars_.find(CharKey{resolve(deviceID), servID, charID});
  if (found == chars_.end()) return Status::error(Errors::kUnknownCharacteristic);
  return found->second;
}

// A read always waits. The start lambda checks the connection, the stored characteristic and its
// read property, records the request, and asks the peripheral. The ending lambda maps a timeout or
// an error to a status, or formats the value the characteristic holds once the read completes.
TextResult CentralDelegate::read(const std::string& deviceID, const std::string& servID,
                                 const std::string& charID, const std::string& format,
                                 double timeout) {
  const dispatch::Time deadline = dispatch::deadlineAfter(context_.clock.now(), timeout);
  // Set by the start lambda and read by the ending lambda, which take it by reference.
  std::shared_ptr<bt::Characteristic> characteristic;
  return runBlocking(
      queue_, readSlot_, deadline, /*waits=*/true,
      [&]() -> Result<Slot::Ticket, Status> {
        auto peripheral = findConnectedPeripheral(deviceID);
        if (!peripheral) return peripheral.error();
        auto found = findCharacteristic(deviceID, servID, charID);
        if (!found) return found.error();
        characteristic = std::move(found).value();
        if ((characteristic->properties() & bt::property::kRead) == 0) {
          return Status::error(Errors::kReadError, "Characteristics does not have a read property");
        }
        // The request is keyed by the characteristic's address, and didUpdateValue completes it
        // with the address of the object the radio reports.
        Slot::Ticket request = readSlot_.start(characteristic.get());
        peripheral.value()->readValue(characteristic);
        return request;
      },
      [&](const Slot::Ending& ending) -> TextResult {
        if (ending.timedOut) return Status::error(Errors::kTimeoutError);
        if (ending.error) {
          return Status::error(Errors::kReadError, ending.error->localizedDescription);
        }
        // The value is taken after completion; an absent value gives kNoData, and a format failure
        // is reported as kReadError with the formatter's message.
        const std::optional<bt::Bytes> value = characteristic->value();
        if (!value) return Status::error(Errors::kNoData);
        auto text = Formatter::binaryToString(*value, format);
        if (!text) return Status::error(Errors::kReadError, text.error().message);
        return std::move(text).value();
      });
}

// A positive timeout selects a write with response, and anything else a write without response.
// The length is checked against the peripheral's maximum for that type before the characteristic
// is looked up, so data that is too long fails first. The required property then matches the
// selected type.
Result<CentralDelegate::GattTarget, Status> CentralDelegate::findWriteTarget(
    const std::string& deviceID, const std::string& servID, const std::string& charID,
    std::size_t length, double timeout) {
  auto peripheral = findConnectedPeripheral(deviceID);
  if (!peripheral) return peripheral.error();
  const bt::WriteType type =
      timeout > 0 ? bt::WriteType::withResponse : bt::WriteType::withoutResponse;
  if (length > peripheral.value()->maximumWriteValueLength(type)) {
    return Status::error(Errors::kWriteError, "Data is too long");
  }
  auto characteristic = findCharacteristic(deviceID, servID, charID);
  if (!characteristic) return characteristic.error();
  const std::uint32_t properties = characteristic.value()->properties();
  if (timeout > 0 && (properties & bt::property::kWrite) == 0) {
    return Status::error(Errors::kWriteError, "Characteristic does not have write property");
  }
  if (timeout == 0 && (properties & bt::property::kWriteWithoutResponse) == 0) {
    return Status::error(Errors::kWriteError,
                         "Characteristic does not have write without response property");
  }
  return GattTarget{std::move(peripheral).value(), std::move(characteristic).value()};
}

Status CentralDelegate::write(const std::string& deviceID, const std::string& servID,
                              const std::string& charID, const std::string& value,
                              const std::string& format, double timeout) {
  // The value is converted first, on the caller's thread: a bad value sends nothing.
  const auto converted = Formatter::stringToBinary(value, format);
  if (!converted) return Status::error(Errors::kWriteError, converted.error().message);
  // The reference points into converted, which lives to the end of the function, including the
  // synchronous queue work below.
  const bt::Bytes& bytes = converted.value();

  // Any timeout not above zero takes this path and returns as soon as the write is handed to the
  // peripheral.
  if (!(timeout > 0)) {
    // Without response: no completion comes, so nothing is awaited and no other write's
    // request is disturbed.
    return queue_.sync([&] {
      auto target = findWriteTarget(deviceID, servID, charID, bytes.size(), timeout);
      if (!target) return target.error();
      target.value().peripheral->writeValue(bytes, target.value().characteristic,
                                            bt::WriteType::withoutResponse);
      return Status::ok();
    });
  }

  const dispatch::Time deadline = dispatch::deadlineAfter(context_.clock.now(), timeout);
  std::shared_ptr<bt::Characteristic> characteristic;
  return runBlocking(
      queue_, writeSlot_, deadline, /*waits=*/true,
      [&]() -> Result<Slot::Ticket, Status> {
        auto target = findWriteTarget(deviceID, servID, charID, bytes.size(), timeout);
        if (!target) return target.error();
        characteristic = target.value().characteristic;
        // writeSlot_ is completed by didWriteValue for the same characteristic's address.
        Slot::Ticket request = writeSlot_.start(characteristic.get());
        target.value().peripheral->writeValue(bytes, characteristic, bt::WriteType::withResponse);
        return request;
      },
      [](const Slot::Ending& ending) {
        if (ending.timedOut) return Status::error(Errors::kTimeoutError);
        if (ending.error) {
          return Status::error(Errors::kWriteError, ending.error->localizedDescription);
        }
        return Status::ok();
      });
}

// Checks the connection, the stored characteristic and its notify property, then updates the
// notification script for the characteristic's key. When CharKey::of yields no key, the scripts
// are left as they are.
Result<CentralDelegate::GattTarget, Status> CentralDelegate::prepareSubscription(
    const std::string& deviceID, const std::string& servID, const std::string& charID,
    const std::string& script, const std::string& format, const ScriptBinder& scripts) {
  auto peripheral = findConnectedPeripheral(deviceID);
  if (!peripheral) return peripheral.error();
  auto characteristic = findCharacteristic(deviceID, servID, charID);
  if (!characteristic) return characteristic.error();
  if ((characteristic.value()->properties() & bt::property::kNotify) == 0) {
    return Status::error(Errors::kSubscribeError, "Characteristic does not have notify property");
  }
  // The script is in place before the peripheral answers, and stays if the change fails.
  if (const auto key = CharKey::of(*characteristic.value())) {
    // When bind yields nothing, for instance for an unsubscribe, any script stored for this
    // characteristic is removed.
    if (auto bound = scripts.bind(script, format)) {
      notifyScripts_.insert_or_assign(*key, std::move(*bound));
    } else {
      notifyScripts_.erase(*key);
    }
  }
  return GattTarget{std::move(peripheral).value(), std::move(characteristic).value()};
}

Status CentralDelegate::subscribe(const std::string& deviceID, const std::string& servID,
                                  const std::string& charID, const std::string& script,
                                  const std::string& format, double timeout,
                                  const ScriptBinder& scripts) {
  // An empty script means unsubscribe: notifications are turned off and the stored script is
  // removed.
  const bool enable = !script.empty();
  // Only a timeout of exactly 0 returns without waiting.
  if (timeout == 0) {
    // Nobody waits for the answer, so no request is recorded for it.
    return queue_.sync([&] {
      auto target = prepareSubscription(deviceID, servID, charID, script, format, scripts);
      if (!target) return target.error();
      target.value().peripheral->setNotifyValue(enable, target.value().characteristic);
      return Status::ok();
    });
  }

  const dispatch::Time deadline = dispatch::deadlineAfter(context_.clock.now(), timeout);
  std::shared_ptr<bt::Characteristic> characteristic;
  return runBlocking(
      queue_, subscribeSlot_, deadline, /*waits=*/true,
      [&]() -> Result<Slot::Ticket, Status> {
        auto target = prepareSubscription(deviceID, servID, charID, script, format, scripts);
        if (!target) return target.error();
        characteristic = target.value().characteristic;
        // didUpdateNotificationState completes this request with the same characteristic's
        // address.
        Slot::Ticket request = subscribeSlot_.start(characteristic.get());
        target.value().peripheral->setNotifyValue(enable, characteristic);
        return request;
      },
      [](const Slot::Ending& ending) {
        if (ending.timedOut) return Status::error(Errors::kTimeoutError);
        if (ending.error) {
          return Status::error(Errors::kSubscribeError, ending.error->localizedDescription);
        }
        return Status::ok();
      });
}

// Serves both reads and notifications. It first completes a read waiting on this characteristic,
// then schedules the characteristic's notification script, if one is set. That script gets device
// ID, service ID and characteristic ID joined by carriage returns, along with the bytes. The
// answer to a read therefore also runs that script.
void CentralDelegate::didUpdateValue(bt::Peripheral&, bt::Characteristic& characteristic,
                                     const std::optional<bt::Error>& error) {
  log("CentralDelegate: Update value for " + characteristic.description());
  readSlot_.complete(&characteristic, error);
  const auto key = CharKey::of(characteristic);
  if (!key) return;
  const auto script = notifyScripts_.find(*key);
  if (script == notifyScripts_.end()) return;
  // The log line is written before the value check, so it appears even when no value follows and
  // nothing is scheduled.
  log("CentralDelegate: Scheduling a script " + script->second.sName);
  const std::optional<bt::Bytes> value = characteristic.value();
  if (!value) return;
  script->second.schedule(key->deviceID + '\r' + key->servID + '\r' + key->charID, *value);
}

void CentralDelegate::didWriteValue(bt::Peripheral&, bt::Characteristic& characteristic,
                                    const std::optional<bt::Error>& error) {
  log("CentralDelegate: Wrote value for " + characteristic.description());
  // A write error reported by the radio is passed on and becomes kWriteError in write's ending
  // lambda.
  writeSlot_.complete(&characteristic, error);
}

void CentralDelegate::didUpdateNotificationState(bt::Peripheral&,
                                                 bt::Characteristic& characteristic,
                                                 const std::optional<bt::Error>& error) {
  log("CentralDelegate: (Un)subscribed for " + characteristic.description());
  // Subscribing and unsubscribing end here alike. An error becomes kSubscribeError, while the
  // script set by prepareSubscription stays.
  subscribeSlot_.complete(&characteristic, error);
}

}  // namespace ble
