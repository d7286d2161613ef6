/*
 * Implements the central manager on top of the simulated radio's shared core. Every method holds
 * the core mutex and works on this manager's Central record inside the core: its scanning settings
 * and its per-peripheral links. The request methods log a record before checking anything else, so
 * a closed or powered-off central still leaves a record. Disconnect callbacks reach the delegate
 * through the core's scheduler after the device's latency.
 */
#include "bluetooth_sim/SimCentral.h"

#include <mutex>

#include "bluetooth_sim/SimPeripheral.h"

namespace bt::sim {

// Returns the state stored on this central, not core_->state, which scanForPeripherals checks.
ManagerState SimCentral::state() const {
  std::lock_guard lock(core_->mutex);
  return central_->observed;
}

bool SimCentral::isScanning() const {
  std::lock_guard lock(core_->mutex);
  return central_->scanning;
}

void SimCentral::scanForPeripherals(const std::optional<std::vector<UUID>>& services,
                                    bool allowDuplicates) {
  std::lock_guard lock(core_->mutex);
  core_->record(
      {Request::scan, std::nullopt, std::nullopt, std::nullopt, services, allowDuplicates, {}});
  // The scan is recorded but has no effect unless the central is open and the core is powered on.
  if (!central_->open || core_->state != ManagerState::poweredOn) return;
  central_->scanning = true;
  central_->filter = services;
  central_->allowDuplicates = allowDuplicates;
  // Clears reported on every link, then asks the core to start advertising each registered device
  // to this central.
  for (auto& [id, link] : central_->links) link.reported = false;
  for (const auto& [id, device] : core_->devices) core_->startAdvertising(central_, id);
}

void SimCentral::stopScan() {
  std::lock_guard lock(core_->mutex);
  core_->record(
      {Request::stopScan, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, {}});
  // Only clears the flag; a closed central can still record a stop.
  central_->scanning = false;
}

void SimCentral::connect(const std::shared_ptr<Peripheral>& peripheral) {
  // A null peripheral returns before anything is recorded.
  if (!peripheral) return;
  const Identifier id = peripheral->identifier();
  std::lock_guard lock(core_->mutex);
  core_->record({Request::connect, id, std::nullopt, std::nullopt, std::nullopt, false, {}});
  if (!central_->open) return;
  Core::Link& link = core_->linkFor(central_, id);
  // Only an idle link starts connecting, so a repeated connect while connecting or connected is
  // recorded and ignored. Bumping epoch changes the value that later requests capture and hand to
  // liveLink.
  if (link.state != Core::Link::State::idle) return;
  link.state = Core::Link::State::connecting;
  ++link.epoch;
  core_->tryCompleteConnect(central_, id);
}

void SimCentral::cancelPeripheralConnection(const std::shared_ptr<Peripheral>& peripheral) {
  if (!peripheral) return;
  const Identifier id = peripheral->identifier();
  std::lock_guard lock(core_->mutex);
  core_->record(
      {Request::cancelConnection, id, std::nullopt, std::nullopt, std::nullopt, false, {}});
  if (!central_->open) return;
  Core::Link& link = core_->linkFor(central_, id);
  // Read before endLink, so only a link that was fully connected, and whose device is still known,
  // gets a didDisconnect; cancelling a pending connect gets no callback.
  const bool wasConnected = link.state == Core::Link::State::connected;
  core_->endLink(link);
  const Core::Device* device = core_->device(id);
  if (!wasConnected || device == nullptr) return;
  // The peripheral object is copied out of the link, and the callback is scheduled after the
  // device's latency with no error.
  std::shared_ptr<Peripheral> object = link.object;
  const auto central = central_;
  core_->scheduleAfter(central, device->config.latency, [central, object](Core&) {
    return [central, object] { central->delegate->didDisconnect(object, std::nullopt); };
  });
}

// A second close returns at once. Otherwise it ends each link and removes this central from the
// core's list of centrals.
void SimCentral::close() {
  std::lock_guard lock(core_->mutex);
  if (!central_->open) return;
  central_->open = false;
  for (auto& [id, link] : central_->links) core_->endLink(link);
  std::erase(core_->centrals, central_);
}

}  // namespace bt::sim
