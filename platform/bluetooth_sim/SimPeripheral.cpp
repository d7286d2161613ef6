/*
 * Implements a simulated peripheral whose requests pass through the shared radio core. Each
 * request is logged, then carried out only if the link is connected, the device is known and the
 * objects named belong to this peripheral. answerLater takes a scripted Answer from the core and
 * schedules the reply after a delay. The reply is dropped if liveLink finds no link with the epoch
 * captured when the request was made. Replies build or update services, characteristics and values
 * from the device's configured table, then deliver the matching delegate callback. Core and
 * central are held weakly, so requests are ignored once either one is gone.
 */
#include "bluetooth_sim/SimPeripheral.h"

#include <cstdint>

namespace bt::sim {
namespace {

// The errors given when a characteristic's properties do not allow an operation or the value's
// length is too large.
const Error kReadNotPermitted{2, "Reading is not permitted."};
const Error kWriteNotPermitted{3, "Writing is not permitted."};
const Error kRequestNotSupported{6, "The request is not supported."};
const Error kInvalidLength{13, "The value's length is invalid."};

// Why the device turns down a request about a characteristic: the scripted failure first,
// then a characteristic it does not serve or whose properties allow none of `allowed`.
std::optional<Error> refusal(const Answer& answer, const VirtualCharacteristic* entry,
                             std::uint32_t allowed, const Error& notAllowed) {
  // A scripted failure wins even over a missing entry. Any result without an error therefore has a
  // non-null entry, which callers dereference only in that case.
  if (answer.outcome == Answer::Outcome::fail) return answer.error;
  if (entry == nullptr || !(entry->properties & allowed)) return notAllowed;
  return std::nullopt;
}

}  // namespace

// Gives nullopt when the core is gone or the device is not registered.
std::optional<std::string> SimPeripheral::name() const {
  const auto core = core_.lock();
  if (!core) return std::nullopt;
  std::lock_guard lock(core->mutex);
  const Core::Device* device = core->device(id_);
  return device ? device->config.name : std::nullopt;
}

// Gives, for example, "Peripheral <id> (Thermometer)", or no parentheses when no name is known.
std::string SimPeripheral::description() const {
  const auto known = name();
  return "Peripheral " + id_.text() + (known ? " (" + *known + ")" : "");
}

// Compares object identity, not UUID, so another Service with the same UUID is not owned. It also
// gives false before any services are discovered.
bool SimPeripheral::owns(const Service& service) const {
  std::lock_guard lock(mutex_);
  if (!services_) return false;
  for (const auto& current : *services_) {
    if (current.get() == &service) return true;
  }
  return false;
}

// The characteristic's service must be owned and must list this exact object. Each owns call takes
// mutex_ on its own.
bool SimPeripheral::owns(const Characteristic& characteristic) const {
  const auto service = characteristic.service();
  if (!service || !owns(*service)) return false;
  const auto characteristics = service->characteristics();
  if (!characteristics) return false;
  for (const auto& current : *characteristics) {
    if (current.get() == &characteristic) return true;
  }
  return false;
}

// The record is logged even when the link is down or `current` is false; in those cases the
// request is simply not carried out. The request callback runs under the core mutex.
template <class F>
void SimPeripheral::withLink(RequestRecord&& record, bool current, F&& request) {
  const auto core = core_.lock();
  const auto central = central_.lock();
  if (!core || !central) return;
  std::lock_guard lock(core->mutex);
  core->record(std::move(record));
  if (!central->open) return;
  Core::Link& link = core->linkFor(central, id_);
  Core::Device* device = core->device(id_);
  if (link.state != Core::Link::State::connected || device == nullptr || !current) return;
  request(*core, central, link, *device);
}

template <class F>
void SimPeripheral::answerLater(RequestRecord record, bool current, F reply) {
  // The kind is copied before the record is moved into withLink.
  const Request kind = record.kind;
  withLink(std::move(record), current,
           [&](Core& core, const auto& central, Core::Link& link, Core::Device& device) {
             const Answer answer = core.takeAnswer(device, kind);
             // A never outcome consumes the answer but schedules nothing, so the delegate hears
             // nothing back.
             if (answer.outcome == Answer::Outcome::never) return;
             // The peripheral stays alive until its reply runs, and the epoch is captured now for
             // liveLink to compare later.
             auto self = shared_from_this();
             const std::uint64_t epoch = link.epoch;
             core.scheduleAfter(central, core.delayOf(answer, device),
                                [central, self, epoch, answer,
                                 reply = std::move(reply)](Core& due) -> Core::Delivery {
                                  Core::Link* live = due.liveLink(central, self->id_, epoch);
                                  if (live == nullptr) return {};
                                  return reply(due, central, *live, answer);
                                });
           });
}

// Used when a characteristic has no service. The record carries no service UUID, and a null
// characteristic is not recorded at all.
void SimPeripheral::recordStale(Request kind, const std::shared_ptr<Characteristic>& characteristic,
                                bool flag, Bytes value) {
  const auto core = core_.lock();
  if (!core || !characteristic) return;
  std::lock_guard lock(core->mutex);
  core->record(
      {kind, id_, std::nullopt, characteristic->uuid(), std::nullopt, flag, std::move(value)});
}

void SimPeripheral::discoverServices() {
  answerLater(
      {Request::discoverServices, id_, std::nullopt, std::nullopt, std::nullopt, false, {}}, true,
      [self = shared_from_this()](Core& core, const auto&, Core::Link&,
                                  const Answer& answer) -> Core::Delivery {
        if (answer.outcome == Answer::Outcome::fail) {
          return call(
              self, [error = answer.error](auto& d, auto& p) { d.didDiscoverServices(p, error); });
        }
        // Service objects that are already known are reused by UUID, so pointers held elsewhere
        // keep their identity. The order follows the configured table, and services missing from
        // it are dropped.
        const auto known = self->services();
        std::vector<std::shared_ptr<Service>> services;
        for (const auto& table : core.device(self->id_)->config.services) {
          auto service = findByUUID(known, table.uuid);
          if (!service) service = std::make_shared<Service>(self, table.uuid);
          services.push_back(std::move(service));
        }
        self->setServices(std::move(services));
        return call(self, [](auto& d, auto& p) { d.didDiscoverServices(p, std::nullopt); });
      });
}

void SimPeripheral::discoverCharacteristics(const std::shared_ptr<Service>& service) {
  if (!service) return;
  answerLater({Request::discoverCharacteristics,
               id_,
               service->uuid(),
               std::nullopt,
               std::nullopt,
               false,
               {}},
              owns(*service),
              [self = shared_from_this(), service](Core& core, const auto&, Core::Link&,
                                                   const Answer& answer) -> Core::Delivery {
                if (answer.outcome == Answer::Outcome::fail) {
                  return call(self, [service, error = answer.error](auto& d, auto& p) {
                    d.didDiscoverCharacteristics(p, *service, error);
                  });
                }
                const auto known = service->characteristics();
                std::vector<std::shared_ptr<Characteristic>> characteristics;
                // The loop does not stop at the first match, so tables sharing the service's UUID
                // contribute all their characteristics.
                for (const auto& table : core.device(self->id_)->config.services) {
                  if (table.uuid != service->uuid()) continue;
                  for (const auto& entry : table.characteristics) {
                    auto characteristic = findByUUID(known, entry.uuid);
                    if (!characteristic) {
                      characteristic =
                          std::make_shared<Characteristic>(service, entry.uuid, entry.properties);
                    }
                    characteristics.push_back(std::move(characteristic));
                  }
                }
                service->setCharacteristics(std::move(characteristics));
                return call(self, [service](auto& d, auto& p) {
                  d.didDiscoverCharacteristics(p, *service, std::nullopt);
                });
              });
}

void SimPeripheral::readValue(const std::shared_ptr<Characteristic>& characteristic) {
  const auto service = characteristic ? characteristic->service() : nullptr;
  if (!service) return recordStale(Request::read, characteristic);
  const CharPath path{service->uuid(), characteristic->uuid()};
  answerLater(
      {Request::read, id_, path.first, path.second, std::nullopt, false, {}}, owns(*characteristic),
      [self = shared_from_this(), characteristic, path](Core& core, const auto&, Core::Link&,
                                                        const Answer& answer) -> Core::Delivery {
        const VirtualCharacteristic* entry = core.tableEntry(self->id_, path.first, path.second);
        const auto error = refusal(answer, entry, property::kRead, kReadNotPermitted);
        // On success the table's value is copied into the characteristic before didUpdateValue
        // runs.
        if (!error) characteristic->setValue(entry->value);
        return call(self, [characteristic, error](auto& d, auto& p) {
          d.didUpdateValue(p, *characteristic, error);
        });
      });
}

void SimPeripheral::writeValue(const Bytes& value,
                               const std::shared_ptr<Characteristic>& characteristic,
                               WriteType type) {
  const auto service = characteristic ? characteristic->service() : nullptr;
  const bool withResponse = type == WriteType::withResponse;
  if (!service) return recordStale(Request::write, characteristic, withResponse, value);
  const CharPath path{service->uuid(), characteristic->uuid()};
  RequestRecord record{Request::write, id_,          path.first, path.second,
                       std::nullopt,   withResponse, value};
  // A write without response takes no scripted answer, has no delay and gets no callback. It is
  // applied at once only when the property and the size limit allow it; otherwise it is dropped
  // silently.
  if (!withResponse) {
    withLink(std::move(record), owns(*characteristic),
             [&](Core& core, const auto&, Core::Link&, Core::Device& device) {
               // No answer comes back; what the device cannot take is lost.
               VirtualCharacteristic* entry = core.tableEntry(id_, path.first, path.second);
               if (entry != nullptr && (entry->properties & property::kWriteWithoutResponse) &&
                   value.size() <= device.config.maxWriteWithoutResponse) {
                 entry->value = value;
               }
             });
    return;
  }
  answerLater(std::move(record), owns(*characteristic),
              [self = shared_from_this(), characteristic, path, value](
                  Core& core, const auto&, Core::Link&, const Answer& answer) -> Core::Delivery {
                VirtualCharacteristic* entry = core.tableEntry(self->id_, path.first, path.second);
                auto error = refusal(answer, entry, property::kWrite, kWriteNotPermitted);
                // The size check comes after the scripted failure and the permission check. With a
                // limit of 20, a permitted 21-byte write fails with kInvalidLength.
                if (!error && value.size() > core.device(self->id_)->config.maxWriteWithResponse) {
                  error = kInvalidLength;
                }
                if (!error) entry->value = value;
                return call(self, [characteristic, error](auto& d, auto& p) {
                  d.didWriteValue(p, *characteristic, error);
                });
              });
}

// Gives 0 when the core is gone or the device is unknown.
std::size_t SimPeripheral::maximumWriteValueLength(WriteType type) const {
  const auto core = core_.lock();
  if (!core) return 0;
  std::lock_guard lock(core->mutex);
  const Core::Device* device = core->device(id_);
  if (device == nullptr) return 0;
  return type == WriteType::withResponse ? device->config.maxWriteWithResponse
                                         : device->config.maxWriteWithoutResponse;
}

void SimPeripheral::setNotifyValue(bool enabled,
                                   const std::shared_ptr<Characteristic>& characteristic) {
  const auto service = characteristic ? characteristic->service() : nullptr;
  if (!service) return recordStale(Request::setNotify, characteristic, enabled);
  const CharPath path{service->uuid(), characteristic->uuid()};
  answerLater({Request::setNotify, id_, path.first, path.second, std::nullopt, enabled, {}},
              owns(*characteristic),
              [self = shared_from_this(), characteristic, path, enabled](
                  Core& core, const std::shared_ptr<Core::Central>& central, Core::Link& link,
                  const Answer& answer) -> Core::Delivery {
                const VirtualCharacteristic* entry =
                    core.tableEntry(self->id_, path.first, path.second);
                // A characteristic with either the notify or the indicate property accepts the
                // request.
                const auto error = refusal(answer, entry, property::kNotify | property::kIndicate,
                                           kRequestNotSupported);
                if (!error && enabled) {
                  // On a successful enable the path is subscribed and marked notifying. Periodic
                  // notifications start only if the table entry has an interval.
                  link.subscribed.insert(path);
                  characteristic->setNotifying(true);
                  if (entry->notifyInterval) {
                    core.startNotifying(central, self->id_, characteristic, *entry->notifyInterval);
                  }
                } else if (!error) {
                  // Only a successful disable erases the subscription and bumps the path's notify
                  // epoch; a refused request leaves the subscription as it was.
                  link.subscribed.erase(path);
                  ++link.notifyEpochs[path];
                  characteristic->setNotifying(false);
                }
                // The delegate is told either the new notifying state or the error.
                return call(self, [characteristic, error](auto& d, auto& p) {
                  d.didUpdateNotificationState(p, *characteristic, error);
                });
              });
}

}  // namespace bt::sim
