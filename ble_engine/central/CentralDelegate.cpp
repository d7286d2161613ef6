/*
 * Runs the central role's scanning side and its queries on a single serial queue. The constructor
 * creates the radio's central manager on that queue. Scans are started and stopped there, and the
 * radio's discovery callbacks fill devices_ and the name table aliases_. Public queries enter the
 * queue with sync, while findDevice, resolve and isObsolete expect to be on it already. A scan's
 * optional stop timer carries the scan's number, so a late timer never ends a newer scan. A name
 * heard from two different devices maps to kDuplicateMarker and then stands for no device.
 */
#include "ble_engine/central/CentralDelegate.h"

#include <chrono>
#include <utility>

#include "ble_engine/BluetoothErrors.h"
#include "fm_text/Numbers.h"

namespace ble {
namespace {

// Gives later minus earlier in fractional seconds; for example, 1500 ms apart gives 1.5, and
// reversed arguments give a negative value.
double secondsBetween(dispatch::Time earlier, dispatch::Time later) {
  return std::chrono::duration<double>(later - earlier).count();
}

}  // namespace

CentralDelegate::CentralDelegate(EngineContext& context)
    : context_(context), queue_("central.queue", context.clock) {
  log("CentralDelegate: Starting Bluetooth");
  // Made on the queue, so the manager's first report finds it in place.
  queue_.sync([this] { central_ = context_.radio.makeCentralManager(*this, queue_); });
}

// close runs on the queue, so it cannot overlap a callback that is running.
CentralDelegate::~CentralDelegate() {
  // No callback after this; the ones already posted find the manager closed.
  queue_.sync([this] {
    if (central_) central_->close();
  });
}

// Parsing happens on the caller's thread. On the queue, a running scan, a missing manager or a
// radio not powered on each return an error and change nothing. Otherwise the previous discoveries
// are cleared, scanNumber_ is advanced and the scan begins. The Start struct carries the status,
// the stop delay and this scan's number out of the queue.
Status CentralDelegate::startScan(const std::string& options, const ScriptBinder& scripts) {
  auto parsed = parseScanOptions(options, scripts);
  if (!parsed) return parsed.error();

  struct Start {
    Status status;
    std::optional<double> stopAfter{};
    std::uint64_t scan = 0;
  };
  const Start start = queue_.sync([&]() -> Start {
    // Error returns leave stopAfter absent and scan at 0, so the code after the sync schedules no
    // timer.
    if (shouldScan_) return {Status::error(Errors::kAlreadyScanning)};
    if (!central_) {
      return {Status::error(Errors::kBluetoothError, "Central manager is not initialized")};
    }
    if (const bt::ManagerState state = central_->state(); state != bt::ManagerState::poweredOn) {
      return {Status::error(Errors::kBluetoothError, Errors::bluetoothErrorMessage(state))};
    }
    scanOptions_ = std::move(parsed).value();
    // aliases_ is not cleared, so names learned in earlier scans still resolve to their IDs.
    devices_.clear();
    shouldScan_ = true;
    neverScanned_ = false;
    ++scanNumber_;
    central_->scanForPeripherals(scanOptions_.filterByServices, scanOptions_.makeUpdates);
    return {Status::ok(), scanOptions_.stopAfter, scanNumber_};
  });
  if (!start.status.isOk() || !start.stopAfter) return start.status;

  log("CentralDelegate: Scheduling stop scan in " + fmtext::secondsText(*start.stopAfter) + "s");
  const dispatch::Time deadline = dispatch::deadlineAfter(queue_.clock().now(), *start.stopAfter);
  if (deadline == dispatch::kForever) return start.status;  // so far ahead it never comes
  // The timer is scheduled from the caller's thread, and its callback runs on the queue.
  const std::uint64_t timer = queue_.asyncAfter(deadline, [this, scan = start.scan] {
    // The timer ends its own scan only, never one started after it.
    if (scan != scanNumber_) return;
    // This timer has fired, so stopScan must not cancel its ID.
    stopTimer_.reset();
    log("CentralDelegate: Stopping scan");
    if (central_) central_->stopScan();
    shouldScan_ = false;
  });
  // A scan stopped before its time drops its timer (stopScan), so that timers of scans long
  // gone do not pile up on the queue; one stopped already, in between, drops it here.
  queue_.async([this, scan = start.scan, timer] {
    if (scan == scanNumber_ && shouldScan_) {
      stopTimer_ = timer;
    } else {
      queue_.cancel(timer);
    }
  });
  return start.status;
}

Status CentralDelegate::stopScan() {
  return queue_.sync([this] {
    // When no scan is running the result is kNotScanning, but the radio stop and the timer cancel
    // still happen. The radio is told to stop only while it is powered on.
    Status status = shouldScan_ ? Status::ok() : Status::error(Errors::kNotScanning);
    if (central_ && central_->state() == bt::ManagerState::poweredOn) central_->stopScan();
    shouldScan_ = false;
    // std::exchange clears stopTimer_ and passes the old ID to cancel in one step.
    if (stopTimer_) queue_.cancel(*std::exchange(stopTimer_, std::nullopt));
    return status;
  });
}

bool CentralDelegate::isPowered() {
  return queue_.sync(
      [this] { return central_ && central_->state() == bt::ManagerState::poweredOn; });
}

bool CentralDelegate::isScanning() {
  return queue_.sync([this] { return shouldScan_; });
}

std::string CentralDelegate::getBluetoothStatusString() {
  return queue_.sync([this] { return bluetoothStatusOnQueue(); });
}

std::pair<std::string, bool> CentralDelegate::getBluetoothStatusAndScanning() {
  return queue_.sync([this] { return std::pair(bluetoothStatusOnQueue(), shouldScan_); });
}

// Must run on the queue. The unknown state, and any value no case matches, give "unknown".
std::string CentralDelegate::bluetoothStatusOnQueue() const {
  if (!central_) return "uninitialized";
  switch (central_->state()) {
    case bt::ManagerState::resetting: return "resetting";
    case bt::ManagerState::unsupported: return "unsupported";
    case bt::ManagerState::unauthorized: return "unauthorized";
    case bt::ManagerState::poweredOff: return "powered Off";
    case bt::ManagerState::poweredOn: return "powered On";
    case bt::ManagerState::unknown: break;
  }
  return "unknown";
}

// The ID is matched exactly against devices_ and is not resolved, so a name gives kUnknownDevice.
Result<std::optional<std::string>, Status> CentralDelegate::getDeviceName(const std::string& UUID) {
  return queue_.sync([&]() -> Result<std::optional<std::string>, Status> {
    const auto found = devices_.find(UUID);
    if (found == devices_.end()) return Status::error(Errors::kUnknownDevice);
    return found->second.name;
  });
}

// The result may be kDuplicateMarker when several devices advertised the name.
TextResult CentralDelegate::getUUID(const std::string& deviceName) {
  return queue_.sync([&]() -> TextResult {
    const auto found = aliases_.find(deviceName);
    if (found == aliases_.end()) return Status::error(Errors::kUnknownDevice);
    return found->second;
  });
}

bool CentralDelegate::isDiscovered(const std::string& deviceID) {
  return queue_.sync([&] { return devices_.contains(resolve(deviceID)); });
}

// Returns a filtered copy, so devices_ keeps obsolete entries; didDiscover uses them to spot a
// device heard again.
Result<DiscoveryMap, Status> CentralDelegate::getDiscoveries() {
  return queue_.sync([this]() -> Result<DiscoveryMap, Status> {
    if (neverScanned_) return Status::error(Errors::kNoData, "No scan data");
    DiscoveryMap current = devices_;
    if (scanOptions_.obsoleteAfter) {
      const dispatch::Time now = queue_.clock().now();
      std::erase_if(current, [&](const auto& entry) { return isObsolete(entry.second, now); });
    }
    return current;
  });
}

Result<std::shared_ptr<bt::Peripheral>, Status> CentralDelegate::findDevice(
    const std::string& deviceID) {
  const std::string& resolved = resolve(deviceID);
  // A name shared by several devices gives kMultipleDevices before any lookup.
  if (resolved == kDuplicateMarker) return Status::error(Errors::kMultipleDevices);
  const auto found = devices_.find(resolved);
  if (found == devices_.end()) return Status::error(Errors::kUnknownDevice);
  return found->second.peripheral;
}

// The returned reference points either into aliases_ or at the argument, so it must not be kept
// longer than the argument or past a change to aliases_.
const std::string& CentralDelegate::resolve(const std::string& deviceID) const {
  const auto found = aliases_.find(deviceID);
  return found == aliases_.end() ? deviceID : found->second;
}

// For obsoleteAfter 5 and a device last seen 5.0 s ago, the device is obsolete here because the
// test is >=. didDiscover uses >, so at exactly 5.0 s it is hidden but not announced again.
bool CentralDelegate::isObsolete(const Discovery& discovery, dispatch::Time now) const {
  return scanOptions_.obsoleteAfter &&
         secondsBetween(discovery.seenAt, now) >= *scanOptions_.obsoleteAfter;
}

void CentralDelegate::centralManagerDidUpdateState() {
  // Only the power-on report acts; the other state changes leave shouldScan_ as it is.
  if (!central_ || central_->state() != bt::ManagerState::poweredOn) return;
  log("CentralDelegate: Is powered on");
  // A scan that Bluetooth interrupted goes on as it was started, service filter included.
  if (shouldScan_) {
    central_->scanForPeripherals(scanOptions_.filterByServices, scanOptions_.makeUpdates);
  }
}

void CentralDelegate::didDiscover(const std::shared_ptr<bt::Peripheral>& peripheral,
                                  const bt::AdvertisementData& advertisementData, double rssi) {
  if (!peripheral) return;
  const std::string deviceID = peripheral->identifier().text();
  // rssi is narrowed to float, the type compared with minRSSI and stored in Discovery.
  const float signal = static_cast<float>(rssi);
  // The minimum signal applies to known devices too: a weak report neither refreshes a known
  // device nor adds a new one.
  if (scanOptions_.minRSSI && signal < *scanOptions_.minRSSI) return;
  const dispatch::Time now = queue_.clock().now();

  // A known device has only its signal and times refreshed; its advertisement is not read again
  // and the filters are not applied again.
  if (const auto known = devices_.find(deviceID); known != devices_.end()) {
    Discovery& discovery = known->second;
    // A device heard again after a silence longer than obsoleteAfter counts as found anew.
    if (scanOptions_.onDiscovery && scanOptions_.obsoleteAfter &&
        secondsBetween(discovery.seenAt, now) > *scanOptions_.obsoleteAfter) {
      scanOptions_.onDiscovery->schedule(deviceID);
    }
    discovery.RSSI = signal;
    // seenAt uses the queue's clock and is what the obsolescence checks compare, while timestamp
    // keeps wall-clock time.
    discovery.seenAt = now;
    discovery.timestamp = std::chrono::system_clock::now();
    return;
  }

  AdvertisedFields fields = readAdvertisement(deviceID, peripheral->name(), advertisementData);
  if (!passesFilters(scanOptions_, fields)) return;
  if (fields.name) recordName(*fields.name, deviceID);
  devices_.emplace(
      deviceID, Discovery{peripheral, signal, std::chrono::system_clock::now(), now,
                          std::move(fields.name), fields.vendorID, std::move(fields.serviceUUIDs),
                          fields.connectable, std::move(fields.serviceData)});
  if (scanOptions_.onDiscovery) scanOptions_.onDiscovery->schedule(deviceID);
}

// For example, "Sensor" heard from A and then from B becomes the marker. It stays the marker
// because the marker never equals a device ID, and the same name heard again from A leaves the
// entry unchanged.
void CentralDelegate::recordName(const std::string& name, const std::string& deviceID) {
  // A name written like a device ID would make that ID stand for another device.
  if (bt::isDeviceIDText(name)) return;
  const auto [entry, added] = aliases_.emplace(name, deviceID);
  if (!added && entry->second != deviceID) entry->second = kDuplicateMarker;
}

}  // namespace ble
