/*
 * Carries out the test-facing controls of the simulated radio on top of the shared Core. Each
 * method takes the core mutex, changes device, link or power state, and passes any callback to
 * Core::scheduleAfter, so the delegate hears of it on its own manager's queue after the lock is
 * released. A central manager is a Central record pushed into the core; the returned SimCentral
 * shares both the core and that record. Power changes go to remoteCentrals_ first and then to
 * every central. The inspection methods read the core under the same lock and return values by
 * copy.
 */
#include "bluetooth_sim/SimRadio.h"

#include <memory>
#include <utility>

#include "bluetooth_sim/SimCentral.h"
#include "bluetooth_sim/SimPeripheral.h"
#include "bluetooth_sim/SimRadioCore.h"

namespace bt {

// The core is held in a shared_ptr because scheduled steps and SimPeripheral objects keep only
// weak references to it, through weak_from_this.
SimRadio::SimRadio(ManagerState state, Records records)
    : core_(std::make_shared<Core>(state, records)), remoteCentrals_(state, records) {}

std::shared_ptr<PeripheralManager> SimRadio::makePeripheralManager(
    PeripheralManagerDelegate& delegate, dispatch::SerialQueue& queue) {
  // The local-peripheral side is handled entirely by remoteCentrals_; the core plays no part in
  // it.
  return remoteCentrals_.makePeripheralManager(delegate, queue);
}

SimRadio::~SimRadio() = default;

std::shared_ptr<CentralManager> SimRadio::makeCentralManager(CentralManagerDelegate& delegate,
                                                             dispatch::SerialQueue& queue) {
  auto central = std::make_shared<Core::Central>();
  central->delegate = &delegate;
  central->queue = &queue;
  std::lock_guard lock(core_->mutex);
  core_->centrals.push_back(central);
  // The first state report is scheduled, not called, so the delegate never hears from inside
  // makeCentralManager. The step reads core.state when it runs, so a setState in between is what
  // gets reported.
  core_->scheduleAfter(central, 0, [central](Core& core) {
    central->observed = core.state;
    return [central] { central->delegate->centralManagerDidUpdateState(); };
  });
  return std::make_shared<sim::SimCentral>(core_, central);
}

ManagerState SimRadio::state() const {
  std::lock_guard lock(core_->mutex);
  return core_->state;
}

void SimRadio::setState(ManagerState state) {
  // remoteCentrals_ is a separate object, so it is updated before the core lock is taken.
  remoteCentrals_.setState(state);
  std::lock_guard lock(core_->mutex);
  core_->state = state;
  for (const auto& central : core_->centrals) {
    if (state != ManagerState::poweredOn) {
      central->scanning = false;
      for (auto& [id, link] : central->links) {
        // endLink bumps the link epoch, so pending connect and notify steps find a stale epoch and
        // deliver nothing; no didDisconnect is sent here.
        if (link.state != Core::Link::State::idle) core_->endLink(link);
      }
    }
    // Every central gets a state report, even when the state did not change. The state is
    // captured, unlike the creation report, which reads it at run time.
    core_->scheduleAfter(central, 0, [central, state](Core&) {
      central->observed = state;
      return [central] { central->delegate->centralManagerDidUpdateState(); };
    });
  }
}

void SimRadio::addPeripheral(VirtualPeripheral peripheral) {
  std::lock_guard lock(core_->mutex);
  const Identifier id = peripheral.id;
  // Device{...} resets inRange to true and empties the scripted answers of any replaced device.
  // startAdvertising bumps advertEpoch, which stops the old chain.
  core_->devices.insert_or_assign(id, Core::Device{std::move(peripheral)});
  for (const auto& central : core_->centrals) {
    if (central->scanning) core_->startAdvertising(central, id);
  }
}

void SimRadio::setInRange(const Identifier& id, bool inRange) {
  std::lock_guard lock(core_->mutex);
  Core::Device* device = core_->device(id);
  // An unknown device or an unchanged value is a no-op. Going out of range schedules nothing,
  // because pending advert and connect steps check inRange themselves.
  if (device == nullptr || device->inRange == inRange) return;
  device->inRange = inRange;
  if (!inRange) return;
  for (const auto& central : core_->centrals) {
    if (central->scanning) core_->startAdvertising(central, id);
    // This runs for every central; tryCompleteConnect returns early unless that central's link is
    // connecting.
    core_->tryCompleteConnect(central, id);
  }
}

void SimRadio::setRSSI(const Identifier& id, double rssi) {
  std::lock_guard lock(core_->mutex);
  // Pending advert steps read device->config when they run, so the next advertisement carries the
  // new RSSI and data.
  if (Core::Device* device = core_->device(id)) device->config.rssi = rssi;
}

void SimRadio::setAdvertisement(const Identifier& id, AdvertisementData advertisement) {
  std::lock_guard lock(core_->mutex);
  if (Core::Device* device = core_->device(id))
    device->config.advertisement = std::move(advertisement);
}

void SimRadio::answerNext(const Identifier& id, Request kind, Answer answer) {
  std::lock_guard lock(core_->mutex);
  // Answers form a FIFO per kind, which Core::takeAnswer consumes.
  if (Core::Device* device = core_->device(id)) device->answers[kind].push_back(std::move(answer));
}

void SimRadio::pushNotification(const Identifier& id, const UUID& service,
                                const UUID& characteristic, const Bytes& value) {
  std::lock_guard lock(core_->mutex);
  VirtualCharacteristic* entry = core_->tableEntry(id, service, characteristic);
  if (entry == nullptr) return;
  // The table value changes even when no central is subscribed.
  entry->value = value;
  const sim::CharPath path{service, characteristic};
  for (const auto& central : core_->centrals) {
    const auto it = central->links.find(id);
    if (it == central->links.end()) continue;
    Core::Link& link = it->second;
    if (link.state != Core::Link::State::connected || !link.subscribed.contains(path)) continue;
    const auto object = link.object;
    // The target is the engine-side characteristic found by UUID among the services this
    // peripheral object has discovered.
    const auto owner = sim::findByUUID(object->services(), service);
    const auto target = owner ? sim::findByUUID(owner->characteristics(), characteristic) : nullptr;
    if (!target) continue;  // not discovered on this side: nothing to report it on
    const std::uint64_t epoch = link.epoch;
    core_->scheduleAfter(central, 0,
                         [central, id, object, target, epoch, value](Core& core) -> Core::Delivery {
                           // The epoch is captured so that a link that drops or reconnects before
                           // the step runs gets nothing. setValue runs inside the step because
                           // engine-visible objects may change only on the queue.
                           if (core.liveLink(central, id, epoch) == nullptr) return {};
                           target->setValue(value);
                           return Core::notification(object, target);
                         });
  }
}

void SimRadio::dropLink(const Identifier& id, const std::optional<Error>& error) {
  std::lock_guard lock(core_->mutex);
  for (const auto& central : core_->centrals) {
    const auto it = central->links.find(id);
    if (it == central->links.end()) continue;
    Core::Link& link = it->second;
    const bool wasConnected = link.state == Core::Link::State::connected;
    if (link.state == Core::Link::State::idle) continue;
    core_->endLink(link);
    // A link that was still connecting is ended silently, with no didFailToConnect; only connected
    // links get didDisconnect.
    if (!wasConnected) continue;
    std::shared_ptr<Peripheral> object = link.object;
    core_->scheduleAfter(central, 0, [central, object, error](Core&) {
      return [central, object, error] { central->delegate->didDisconnect(object, error); };
    });
  }
}

std::optional<Bytes> SimRadio::value(const Identifier& id, const UUID& service,
                                     const UUID& characteristic) const {
  std::lock_guard lock(core_->mutex);
  const VirtualCharacteristic* entry = core_->tableEntry(id, service, characteristic);
  if (entry == nullptr) return std::nullopt;
  return entry->value;
}

bool SimRadio::isConnected(const Identifier& id) const {
  std::lock_guard lock(core_->mutex);
  for (const auto& central : core_->centrals) {
    const auto it = central->links.find(id);
    if (it != central->links.end() && it->second.state == Core::Link::State::connected) {
      return true;
    }
  }
  return false;
}

bool SimRadio::isSubscribed(const Identifier& id, const UUID& service,
                            const UUID& characteristic) const {
  std::lock_guard lock(core_->mutex);
  for (const auto& central : core_->centrals) {
    const auto it = central->links.find(id);
    // The link state is not checked, because endLink clears subscribed and an ended link therefore
    // has none.
    if (it != central->links.end() && it->second.subscribed.contains({service, characteristic})) {
      return true;
    }
  }
  return false;
}

std::vector<RequestRecord> SimRadio::requests() const {
  std::lock_guard lock(core_->mutex);
  return core_->log;
}

std::vector<RequestRecord> SimRadio::requests(Request kind) const {
  std::lock_guard lock(core_->mutex);
  std::vector<RequestRecord> matching;
  // Matching records keep the order in which they were logged.
  for (const auto& request : core_->log) {
    if (request.kind == kind) matching.push_back(request);
  }
  return matching;
}

void SimRadio::clearRequests() {
  std::lock_guard lock(core_->mutex);
  core_->log.clear();
}

}  // namespace bt
