/*
 * Carries out the Core's timed behaviour: advertising, completing connections, ending links and
 * periodic notifications. Each is a Step scheduled on a central's queue that checks the current
 * state again under the lock when it runs. Epochs (advertEpoch, the link epoch and a
 * per-characteristic notify epoch) let a newer start or an endLink leave older pending steps to
 * find themselves stale, rather than cancelling them. Periodic chains reschedule from inside their
 * own step, so a chain ends the first time a check fails.
 */
#include "bluetooth_sim/SimRadioCore.h"

#include <algorithm>
#include <variant>

#include "bluetooth_sim/SimPeripheral.h"

namespace bt {
namespace {

// Advertising faster than this would only flood the queue.
constexpr double kMinimumInterval = 0.001;

// The next time a periodic event is due after the one due at `last`: one period later, or,
// when the clock has moved past that, the first period boundary after now. Missed events
// are not made up, so a clock that jumps far ahead causes one event, not a burst.
std::optional<dispatch::Time> nextPeriod(dispatch::Time last, dispatch::Time period,
                                         dispatch::Time now) {
  if (period <= dispatch::Time{0}) return std::nullopt;
  dispatch::Time from = last;
  // Example with last=10 and period=3: if now=10, from stays 10 and the result is 13. If now=20,
  // from = 20 − (10 % 3) = 19 and the result is 22, the first boundary after now.
  if (now > last) from = now - (now - last) % period;
  // This guards against from + period passing kForever; returning nullopt ends the chain.
  if (from >= dispatch::kForever - period) return std::nullopt;
  return from + period;
}

bool advertisesConnectable(const AdvertisementData& data) {
  const auto it = data.find(advertisement::kIsConnectable);
  if (it == data.end()) return true;
  const double* number = std::get_if<double>(&it->second);
  // Only a numeric 0 marks the device as not connectable; a missing key or a non-number value
  // counts as connectable.
  return number == nullptr || *number != 0;
}

bool passesServiceFilter(const AdvertisementData& data,
                         const std::optional<std::vector<UUID>>& filter) {
  // A missing or empty filter passes every device; otherwise at least one advertised service UUID
  // must appear in the filter.
  if (!filter || filter->empty()) return true;
  const auto it = data.find(advertisement::kServiceUUIDs);
  if (it == data.end()) return false;
  const auto* advertised = std::get_if<std::vector<UUID>>(&it->second);
  if (advertised == nullptr) return false;
  return std::any_of(advertised->begin(), advertised->end(), [&](const UUID& uuid) {
    return std::find(filter->begin(), filter->end(), uuid) != filter->end();
  });
}

}  // namespace

SimRadio::Core::Link& SimRadio::Core::linkFor(const std::shared_ptr<Central>& central,
                                              const Identifier& id) {
  // operator[] creates an idle link on first use. The object is made once and kept, so scans and
  // connections report the same Peripheral.
  Link& link = central->links[id];
  if (!link.object)
    link.object = std::make_shared<sim::SimPeripheral>(weak_from_this(), central, id);
  return link;
}

SimRadio::Core::Delivery SimRadio::Core::notification(
    const std::shared_ptr<sim::SimPeripheral>& object,
    const std::shared_ptr<Characteristic>& characteristic) {
  return [object, characteristic] {
    // The delegate is looked up at delivery time, so a setDelegate made after scheduling takes
    // effect. With no delegate, the notification is dropped.
    if (PeripheralDelegate* delegate = object->delegate()) {
      delegate->didUpdateValue(*object, *characteristic, std::nullopt);
    }
  };
}

void SimRadio::Core::startAdvertising(const std::shared_ptr<Central>& central,
                                      const Identifier& id) {
  Link& link = linkFor(central, id);
  // The increment orphans any earlier chain for this central and device. The first advertisement
  // is due now, on the next turn of the queue.
  advertiseAt(central, id, ++link.advertEpoch, central->queue->clock().now());
}

void SimRadio::Core::advertiseAt(const std::shared_ptr<Central>& central, const Identifier& id,
                                 std::uint64_t epoch, dispatch::Time deadline) {
  schedule(central, deadline, [central, id, epoch, deadline](Core& core) -> Delivery {
    Device* device = core.device(id);
    Link& link = core.linkFor(central, id);
    if (device == nullptr || !device->inRange || !central->scanning ||
        core.state != ManagerState::poweredOn || link.advertEpoch != epoch) {
      return {};
    }
    // Without duplicates, one report is made per scan. This returns before rescheduling, so the
    // chain stops.
    if (link.reported && !central->allowDuplicates) return {};  // coalesced for this scan
    const double interval = std::max(device->config.advertiseInterval, kMinimumInterval);
    const dispatch::Time period = dispatch::secondsToDuration(interval);
    // The step reschedules before the filter check, so a filtered-out device keeps advertising and
    // is reported once its advertisement passes.
    if (const auto next = nextPeriod(deadline, period, central->queue->clock().now())) {
      core.advertiseAt(central, id, epoch, *next);
    }
    if (!passesServiceFilter(device->config.advertisement, central->filter)) return {};
    link.reported = true;
    std::shared_ptr<Peripheral> object = link.object;
    return [central, object, data = device->config.advertisement, rssi = device->config.rssi] {
      central->delegate->didDiscover(object, data, rssi);
    };
  });
}

void SimRadio::Core::tryCompleteConnect(const std::shared_ptr<Central>& central,
                                        const Identifier& id) {
  Link& link = linkFor(central, id);
  Device* found = device(id);
  // connectScheduled stops repeated calls, such as from setInRange, from queuing a second
  // completion.
  if (found == nullptr || link.state != Link::State::connecting || link.connectScheduled) return;
  // A scripted answer skips the power, range and connectable checks.
  const bool scripted = !found->answers[Request::connect].empty();
  if (!scripted && (state != ManagerState::poweredOn || !found->inRange ||
                    !advertisesConnectable(found->config.advertisement))) {
    return;  // waits until the device can be reached
  }
  const Answer answer = takeAnswer(*found, Request::connect);
  // The link stays connecting and nothing is scheduled.
  if (answer.outcome == Answer::Outcome::never) return;
  link.connectScheduled = true;
  const std::uint64_t epoch = link.epoch;
  scheduleAfter(central, delayOf(answer, *found),
                [central, id, epoch, answer](Core& core) -> Delivery {
                  Link& due = core.linkFor(central, id);
                  // A cancel or endLink in the meantime has changed the epoch or state, so the
                  // outcome is discarded.
                  if (due.epoch != epoch || due.state != Link::State::connecting) return {};
                  due.connectScheduled = false;
                  std::shared_ptr<Peripheral> object = due.object;
                  if (answer.outcome == Answer::Outcome::fail) {
                    due.state = Link::State::idle;
                    return [central, object, error = answer.error] {
                      central->delegate->didFailToConnect(object, error);
                    };
                  }
                  due.state = Link::State::connected;
                  // Each connection starts with no services, so discovery builds new objects.
                  due.object->forgetServices();
                  return [central, object] { central->delegate->didConnect(object); };
                });
}

// advertEpoch and reported are left alone, so a running scan goes on.
void SimRadio::Core::endLink(Link& link) {
  link.state = Link::State::idle;
  link.connectScheduled = false;
  ++link.epoch;
  link.subscribed.clear();
  // Notify epochs restart at 1 after this, and old steps still fail because they also compare the
  // link epoch.
  link.notifyEpochs.clear();
}

void SimRadio::Core::startNotifying(const std::shared_ptr<Central>& central, const Identifier& id,
                                    const std::shared_ptr<Characteristic>& characteristic,
                                    double interval) {
  const auto service = characteristic->service();
  // A characteristic without a service has no path, so nothing starts.
  if (!service) return;
  const sim::CharPath path{service->uuid(), characteristic->uuid()};
  Link& link = linkFor(central, id);
  const dispatch::Time period = dispatch::secondsToDuration(std::max(interval, kMinimumInterval));
  // Passing now as last makes the first notification come one period after subscribing.
  notifyAt(central, id, characteristic, path, link.epoch, ++link.notifyEpochs[path],
           central->queue->clock().now(), period);
}

void SimRadio::Core::notifyAt(const std::shared_ptr<Central>& central, const Identifier& id,
                              const std::shared_ptr<Characteristic>& characteristic,
                              const sim::CharPath& path, std::uint64_t linkEpoch,
                              std::uint64_t notifyEpoch, dispatch::Time last,
                              dispatch::Time period) {
  const auto next = nextPeriod(last, period, central->queue->clock().now());
  if (!next) return;
  const dispatch::Time deadline = *next;
  schedule(central, deadline,
           [central, id, characteristic, path, linkEpoch, notifyEpoch, deadline,
            period](Core& core) -> Delivery {
             Link* link = core.liveLink(central, id, linkEpoch);
             if (link == nullptr || link->notifyEpochs[path] != notifyEpoch ||
                 !link->subscribed.contains(path)) {
               return {};
             }
             VirtualCharacteristic* entry = core.tableEntry(id, path.first, path.second);
             if (entry == nullptr) return {};
             // An empty value becomes {0} and is then incremented, so the first notification is
             // {1}; a value of {5} becomes {6}.
             if (entry->value.empty()) entry->value.push_back(0);
             ++entry->value.back();
             characteristic->setValue(entry->value);
             // The next step is timed from this deadline, not from now, so the period stays
             // aligned.
             core.notifyAt(central, id, characteristic, path, linkEpoch, notifyEpoch, deadline,
                           period);
             return notification(link->object, characteristic);
           });
}

}  // namespace bt
