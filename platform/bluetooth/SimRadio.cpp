/*
 * Simulates a Bluetooth radio: it keeps a table of virtual devices and plays out central-manager
 * traffic against them, driven by calls such as addPeripheral, setInRange, answerNext and
 * dropLink. Core holds all shared state behind one mutex: the devices, each open manager's Central
 * record and one Link per manager and device. Every delayed effect is a Step scheduled on that
 * manager's queue; it runs under the lock and returns a Delivery that calls the delegate after the
 * lock is released. Epoch counters on each link let stale steps notice that a connection, scan or
 * subscription has since changed, and do nothing. Peripheral managers are handed off to
 * remoteCentrals_.
 */
#include "SimRadio.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace bt {
namespace {

using CharPath = std::pair<UUID, UUID>;  // service, characteristic

// Reported when a request that got a success (or default) answer is refused by the device's table:
// a read needs the read property, a with-response write needs the write property and must fit
// maxWriteWithResponse, and a set-notify needs notify or indicate.
const Error kReadNotPermitted{2, "Reading is not permitted."};
const Error kWriteNotPermitted{3, "Writing is not permitted."};
const Error kRequestNotSupported{6, "The request is not supported."};
const Error kInvalidLength{13, "The value's length is invalid."};

// Advertising faster than this would only flood the queue.
constexpr double kMinimumInterval = 0.001;

// The next time a periodic event is due after the one due at `last`: one period later, or,
// when the clock has moved past that, the first period boundary after now. Missed events
// are not made up, so a clock that jumps far ahead causes one event, not a burst.
std::optional<dispatch::Time> nextPeriod(dispatch::Time last, dispatch::Time period,
                                         dispatch::Time now) {
  // A zero or negative period would never move forward, so no next time exists and the periodic
  // chain ends.
  if (period <= dispatch::Time{0}) return std::nullopt;
  dispatch::Time from = last;
  // Example: last = 10, period = 3, now = 17 gives now - last = 7, 7 % 3 = 1, from = 16, so the
  // next event is due at 19. When now <= last, from stays last and the answer is last + period.
  if (now > last) from = now - (now - last) % period;
  // Adding the period would reach or pass kForever, so the chain ends instead of overflowing.
  if (from >= dispatch::kForever - period) return std::nullopt;
  return from + period;
}

// A missing key counts as connectable, and so does a value that is not a number; only a number
// equal to zero makes the device unconnectable.
bool advertisesConnectable(const AdvertisementData& data) {
  const auto it = data.find(advertisement::kIsConnectable);
  if (it == data.end()) return true;
  const double* number = std::get_if<double>(&it->second);
  return number == nullptr || *number != 0;
}

// An absent or empty filter lets every advertisement through. Otherwise the advertisement must
// list at least one of the filter's UUIDs; a missing key or a value of another type fails.
bool passesServiceFilter(const AdvertisementData& data,
                         const std::optional<std::vector<UUID>>& filter) {
  if (!filter || filter->empty()) return true;
  const auto it = data.find(advertisement::kServiceUUIDs);
  if (it == data.end()) return false;
  const auto* advertised = std::get_if<std::vector<UUID>>(&it->second);
  if (advertised == nullptr) return false;
  return std::any_of(advertised->begin(), advertised->end(), [&](const UUID& uuid) {
    return std::find(filter->begin(), filter->end(), uuid) != filter->end();
  });
}

// Linear search returning the first item with that UUID, or null when the list has not been
// discovered yet. Discovery uses it to reuse the objects it already handed out, so the engine's
// pointers stay valid across repeated discovery.
template <class T, class P>
std::shared_ptr<T> findByUUID(const std::optional<std::vector<std::shared_ptr<T>>>& list,
                              const P& uuid) {
  if (!list) return nullptr;
  for (const auto& item : *list) {
    if (item->uuid() == uuid) return item;
  }
  return nullptr;
}

}  // namespace

// Declared ahead because Link below holds a shared_ptr to it before the class is defined.
class SimPeripheral;

// Everything the radio knows, behind one mutex. Engine-visible objects (peripherals,
// services, characteristics) are changed only in steps that run on the manager's queue.
class SimRadio::Core : public std::enable_shared_from_this<SimRadio::Core> {
 public:
  // One virtual device: the configuration given to addPeripheral, whether it is reachable now, and
  // per request kind a FIFO of scripted answers that takeAnswer consumes one at a time.
  struct Device {
    VirtualPeripheral config;
    bool inRange = true;
    std::map<Request, std::deque<Answer>> answers{};
  };

  // One manager's view of one device.
  struct Link {
    // idle -> connecting on connect(); connecting -> connected or back to idle when the scheduled
    // connect step runs; any state -> idle through endLink.
    enum class State { idle, connecting, connected };
    std::shared_ptr<SimPeripheral> object;
    State state = State::idle;
    std::uint64_t epoch = 0;  // bumped when a link starts or ends; stale steps compare it
    // Set while a connect step is pending, so a second tryCompleteConnect (for example from
    // setInRange) does not schedule another completion for the same attempt.
    bool connectScheduled = false;
    // Bumped by each startAdvertising; an advertising chain whose captured value no longer matches
    // stops, so a restarted scan never runs two chains for one device.
    std::uint64_t advertEpoch = 0;
    bool reported = false;  // in the current scan
    // Service and characteristic pairs with notifications enabled on this link; pushNotification
    // and the periodic chain deliver only to these.
    std::set<CharPath> subscribed;
    // Per pair, bumped when notifications restart or are turned off, so an older periodic chain
    // for that pair stops at its next step.
    std::map<CharPath, std::uint64_t> notifyEpochs;
  };

  // One per manager. The delegate and queue are not owned; the caller keeps them alive. observed
  // is the state last delivered to the delegate and lags Core::state until the scheduled update
  // runs.
  struct Central {
    CentralManagerDelegate* delegate;
    dispatch::SerialQueue* queue;
    bool open = true;
    ManagerState observed = ManagerState::unknown;
    bool scanning = false;
    std::optional<std::vector<UUID>> filter;
    bool allowDuplicates = false;
    std::map<Identifier, Link> links;
  };

  using Delivery = std::function<void()>;
  // Runs on the manager's queue with the lock held; what it answers is called after the
  // lock has been let go.
  using Step = std::function<Delivery(Core&)>;

  explicit Core(ManagerState state) : state(state) {}

  // Guards every field of Core and of the Central, Link and Device records it reaches; it is not
  // recursive, so nothing that holds it may call code that takes it again.
  mutable std::mutex mutex;
  ManagerState state;
  std::map<Identifier, Device> devices;
  // Only open managers; close removes its entry, so radio-wide changes no longer reach it.
  std::vector<std::shared_ptr<Central>> centrals;
  // Every request made by the engine, in call order, including ones refused or never answered.
  std::vector<RequestRecord> log;

  // The rest expects the lock to be held.

  void schedule(const std::shared_ptr<Central>& central, dispatch::Time deadline, Step step) {
    // A closed manager gets no more steps.
    if (!central->open) return;
    // The queued block holds only a weak reference, so pending steps do not keep the radio alive;
    // if it is gone when the block runs, nothing happens.
    std::weak_ptr<Core> weak = weak_from_this();
    central->queue->asyncAfter(deadline, [weak, central, step = std::move(step)] {
      const auto core = weak.lock();
      if (!core) return;
      Delivery delivery;
      {
        std::lock_guard lock(core->mutex);
        // Checked again because close may have run between scheduling and running.
        if (!central->open) return;
        delivery = step(*core);
      }
      // Called after the lock is released so a delegate may call back into the manager or
      // peripheral, which take the same mutex, without deadlocking.
      if (delivery) delivery();
    });
  }

  // The deadline is measured from the queue's own clock, so a step scheduled with 0 seconds runs
  // at the queue's current time.
  void scheduleAfter(const std::shared_ptr<Central>& central, double seconds, Step step) {
    schedule(central, dispatch::deadlineAfter(central->queue->clock().now(), seconds),
             std::move(step));
  }

  Link& linkFor(const std::shared_ptr<Central>& central, const Identifier& id);

  // Null for an identifier that was never added.
  Device* device(const Identifier& id) {
    const auto it = devices.find(id);
    return it == devices.end() ? nullptr : &it->second;
  }

  // Returns a pointer into the device's configuration, so writes through it change the value that
  // value() reports. Services sharing a UUID are searched in turn until the characteristic is
  // found.
  VirtualCharacteristic* tableEntry(const Identifier& id, const UUID& service,
                                    const UUID& characteristic) {
    Device* found = device(id);
    if (found == nullptr) return nullptr;
    for (auto& s : found->config.services) {
      if (s.uuid != service) continue;
      for (auto& c : s.characteristics) {
        if (c.uuid == characteristic) return &c;
      }
    }
    return nullptr;
  }

  // The scripted answer for the next request of `kind`, else the device's default.
  Answer takeAnswer(Device& device, Request kind) {
    // operator[] creates an empty queue for a kind never scripted, which then yields the default
    // Answer.
    auto& queued = device.answers[kind];
    if (queued.empty()) return Answer{};
    // Each scripted answer serves exactly one request, oldest first.
    Answer next = std::move(queued.front());
    queued.pop_front();
    return next;
  }

  double delayOf(const Answer& answer, const Device& device) const {
    // A scripted delay wins; otherwise the device's configured latency applies.
    return answer.delay.value_or(device.config.latency);
  }

  void record(RequestRecord request) { log.push_back(std::move(request)); }

  void startAdvertising(const std::shared_ptr<Central>& central, const Identifier& id);
  void advertiseAt(const std::shared_ptr<Central>& central, const Identifier& id,
                   std::uint64_t epoch, dispatch::Time deadline);
  void tryCompleteConnect(const std::shared_ptr<Central>& central, const Identifier& id);
  void endLink(Link& link);
  void startNotifying(const std::shared_ptr<Central>& central, const Identifier& id,
                      const std::shared_ptr<Characteristic>& characteristic, double interval);
  void notifyAt(const std::shared_ptr<Central>& central, const Identifier& id,
                const std::shared_ptr<Characteristic>& characteristic, const CharPath& path,
                std::uint64_t linkEpoch, std::uint64_t notifyEpoch, dispatch::Time last,
                dispatch::Time period);
  static Delivery notification(const std::shared_ptr<SimPeripheral>& object,
                               const std::shared_ptr<Characteristic>& characteristic);

  // A connected link whose epoch is still `epoch`; else none.
  Link* liveLink(const std::shared_ptr<Central>& central, const Identifier& id,
                 std::uint64_t epoch) {
    // Every delayed answer checks this, so a disconnect or a new connection between request and
    // answer drops the answer.
    const auto it = central->links.find(id);
    if (it == central->links.end()) return nullptr;
    Link& link = it->second;
    if (link.state != Link::State::connected || link.epoch != epoch) return nullptr;
    return &link;
  }
};

// A device as one manager sees it.
class SimPeripheral final : public Peripheral, public std::enable_shared_from_this<SimPeripheral> {
 public:
  using Core = SimRadio::Core;

  // Core's links own this object through a shared_ptr, so it points back weakly; strong references
  // would form a cycle.
  SimPeripheral(std::weak_ptr<Core> core, std::weak_ptr<Core::Central> central, Identifier id)
      : core_(std::move(core)), central_(std::move(central)), id_(id) {}

  Identifier identifier() const override { return id_; }

  std::optional<std::string> name() const override {
    // Gives no name once the radio is gone or the identifier is unknown.
    const auto core = core_.lock();
    if (!core) return std::nullopt;
    std::lock_guard lock(core->mutex);
    const Core::Device* device = core->device(id_);
    return device ? device->config.name : std::nullopt;
  }

  std::string description() const override {
    // name() takes the core mutex, so this must not be called while that lock is held.
    const auto known = name();
    return "Peripheral " + id_.text() + (known ? " (" + *known + ")" : "");
  }

  void setDelegate(PeripheralDelegate* delegate) override {
    // Guarded by the object's own mutex, not the core's, so deliveries can read the delegate after
    // the core lock has been released.
    std::lock_guard lock(mutex_);
    delegate_ = delegate;
  }

  PeripheralDelegate* delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_;
  }

  std::optional<std::vector<std::shared_ptr<Service>>> services() const override {
    std::lock_guard lock(mutex_);
    return services_;
  }

  void setServices(std::vector<std::shared_ptr<Service>> services) {
    std::lock_guard lock(mutex_);
    services_ = std::move(services);
  }

  // A new connection starts without services: discovery makes new objects, and the ones of
  // the last connection are stale.
  void forgetServices() {
    std::lock_guard lock(mutex_);
    // Leaves the optional empty, not an empty list, so findByUUID during the next discovery reuses
    // nothing.
    services_.reset();
  }

  // Whether the service, or the characteristic, belongs to the current connection's objects.
  bool owns(const Service& service) const {
    // Compared by object identity, not by UUID, so a Service from an earlier connection with the
    // same UUID does not count.
    std::lock_guard lock(mutex_);
    if (!services_) return false;
    for (const auto& current : *services_) {
      if (current.get() == &service) return true;
    }
    return false;
  }
  bool owns(const Characteristic& characteristic) const {
    // The characteristic counts only if its service is current and it is in that service's current
    // list.
    const auto service = characteristic.service();
    if (!service || !owns(*service)) return false;
    const auto characteristics = service->characteristics();
    if (!characteristics) return false;
    for (const auto& current : *characteristics) {
      if (current.get() == &characteristic) return true;
    }
    return false;
  }

  void discoverServices() override;
  void discoverCharacteristics(const std::shared_ptr<Service>& service) override;
  void readValue(const std::shared_ptr<Characteristic>& characteristic) override;
  void writeValue(const Bytes& value, const std::shared_ptr<Characteristic>& characteristic,
                  WriteType type) override;
  std::size_t maximumWriteValueLength(WriteType type) const override;
  void setNotifyValue(bool enabled, const std::shared_ptr<Characteristic>& characteristic) override;

 private:
  // Runs `request` with the lock held when the manager is open, the link is connected and the
  // request is about objects of the current connection (`current`); the device never answers
  // for stale ones. The request is logged either way.
  template <class F>
  void withLink(RequestRecord record, bool current, F&& request);
  // Logs a request about an object whose service is gone; nothing answers it.
  void recordStale(Request kind, const std::shared_ptr<Characteristic>& characteristic,
                   bool flag = false, Bytes value = {});

  static Core::Delivery call(std::shared_ptr<SimPeripheral> self,
                             std::function<void(PeripheralDelegate&, Peripheral&)> callback) {
    // The delegate is read when the delivery runs, not when it was scheduled; a delegate cleared
    // by then means the callback is dropped.
    return [self = std::move(self), callback = std::move(callback)] {
      if (PeripheralDelegate* delegate = self->delegate()) callback(*delegate, *self);
    };
  }

  const std::weak_ptr<Core> core_;
  const std::weak_ptr<Core::Central> central_;
  const Identifier id_;
  mutable std::mutex mutex_;
  PeripheralDelegate* delegate_ = nullptr;
  std::optional<std::vector<std::shared_ptr<Service>>> services_;
};

// Creates an idle link on first use. Its SimPeripheral is made once per manager and device and
// kept, so the engine sees the same object across scans and reconnects.
SimRadio::Core::Link& SimRadio::Core::linkFor(const std::shared_ptr<Central>& central,
                                              const Identifier& id) {
  Link& link = central->links[id];
  if (!link.object) link.object = std::make_shared<SimPeripheral>(weak_from_this(), central, id);
  return link;
}

SimRadio::Core::Delivery SimRadio::Core::notification(
    const std::shared_ptr<SimPeripheral>& object,
    const std::shared_ptr<Characteristic>& characteristic) {
  // Periodic and pushed notifications always report success; the new value was set on the
  // characteristic before this runs.
  return [object, characteristic] {
    if (PeripheralDelegate* delegate = object->delegate()) {
      delegate->didUpdateValue(*object, *characteristic, std::nullopt);
    }
  };
}

void SimRadio::Core::startAdvertising(const std::shared_ptr<Central>& central,
                                      const Identifier& id) {
  Link& link = linkFor(central, id);
  // Bumping the epoch stops any chain already running for this pair; the first advertisement is
  // due now.
  advertiseAt(central, id, ++link.advertEpoch, central->queue->clock().now());
}

void SimRadio::Core::advertiseAt(const std::shared_ptr<Central>& central, const Identifier& id,
                                 std::uint64_t epoch, dispatch::Time deadline) {
  schedule(central, deadline, [central, id, epoch, deadline](Core& core) -> Delivery {
    Device* device = core.device(id);
    Link& link = core.linkFor(central, id);
    // Each condition ends the chain for good: going out of range, stopping the scan or powering
    // off all stop it, and a newer chain for the pair makes this one stale. startAdvertising
    // starts a new one later.
    if (device == nullptr || !device->inRange || !central->scanning ||
        core.state != ManagerState::poweredOn || link.advertEpoch != epoch) {
      return {};
    }
    // Without duplicates a device is reported once per scan, and the chain ends here;
    // scanForPeripherals clears reported and restarts it.
    if (link.reported && !central->allowDuplicates) return {};  // coalesced for this scan
    // Example: an advertiseInterval of 0.1 with the clock at this step's deadline schedules the
    // next step 0.1 s later.
    const double interval = std::max(device->config.advertiseInterval, kMinimumInterval);
    const dispatch::Time period = dispatch::secondsToDuration(interval);
    // Rescheduled before the filter check, so a device the filter rejects keeps being polled and
    // is reported once setAdvertisement makes it match.
    if (const auto next = nextPeriod(deadline, period, central->queue->clock().now())) {
      core.advertiseAt(central, id, epoch, *next);
    }
    if (!passesServiceFilter(device->config.advertisement, central->filter)) return {};
    link.reported = true;
    std::shared_ptr<Peripheral> object = link.object;
    // The advertisement and RSSI are copied now, so later setAdvertisement or setRSSI calls affect
    // only later reports.
    return [central, object, data = device->config.advertisement, rssi = device->config.rssi] {
      central->delegate->didDiscover(object, data, rssi);
    };
  });
}

// Called from connect() and whenever a device comes back in range; it decides whether a pending
// connect can be scheduled now.
void SimRadio::Core::tryCompleteConnect(const std::shared_ptr<Central>& central,
                                        const Identifier& id) {
  Link& link = linkFor(central, id);
  Device* found = device(id);
  if (found == nullptr || link.state != Link::State::connecting || link.connectScheduled) return;
  // A scripted connect answer is used even when the radio is off or the device is unreachable or
  // unconnectable; only the default answer waits for all three.
  const bool scripted = !found->answers[Request::connect].empty();
  if (!scripted && (state != ManagerState::poweredOn || !found->inRange ||
                    !advertisesConnectable(found->config.advertisement))) {
    return;  // waits until the device can be reached
  }
  const Answer answer = takeAnswer(*found, Request::connect);
  // The link stays connecting with nothing scheduled; it ends only through cancel, dropLink or a
  // state change, and a later tryCompleteConnect takes the next answer.
  if (answer.outcome == Answer::Outcome::never) return;
  link.connectScheduled = true;
  const std::uint64_t epoch = link.epoch;
  scheduleAfter(central, delayOf(answer, *found),
                [central, id, epoch, answer](Core& core) -> Delivery {
                  Link& link = core.linkFor(central, id);
                  // cancelPeripheralConnection, dropLink, close or a state change bump the epoch,
                  // so this completion is dropped.
                  if (link.epoch != epoch || link.state != Link::State::connecting) return {};
                  link.connectScheduled = false;
                  std::shared_ptr<Peripheral> object = link.object;
                  if (answer.outcome == Answer::Outcome::fail) {
                    // A failed attempt returns to idle, so the engine may call connect again.
                    link.state = Link::State::idle;
                    return [central, object, error = answer.error] {
                      central->delegate->didFailToConnect(object, error);
                    };
                  }
                  link.state = Link::State::connected;
                  // Discovery must run again on every connection; services from an earlier
                  // connection are no longer owned.
                  link.object->forgetServices();
                  return [central, object] { central->delegate->didConnect(object); };
                });
}

// Bumping the epoch invalidates every pending connect, discovery, read, write and notification
// step for this link. Advertising state is untouched, so scanning goes on.
void SimRadio::Core::endLink(Link& link) {
  link.state = Link::State::idle;
  link.connectScheduled = false;
  ++link.epoch;
  link.subscribed.clear();
  link.notifyEpochs.clear();
}

void SimRadio::Core::startNotifying(const std::shared_ptr<Central>& central, const Identifier& id,
                                    const std::shared_ptr<Characteristic>& characteristic,
                                    double interval) {
  const auto service = characteristic->service();
  // A characteristic whose service is gone has no path to notify on.
  if (!service) return;
  const CharPath path{service->uuid(), characteristic->uuid()};
  Link& link = linkFor(central, id);
  const dispatch::Time period = dispatch::secondsToDuration(std::max(interval, kMinimumInterval));
  // Bumping the pair's notify epoch stops an earlier chain, so enabling twice restarts the cadence
  // instead of doubling it.
  notifyAt(central, id, characteristic, path, link.epoch, ++link.notifyEpochs[path],
           central->queue->clock().now(), period);
}

void SimRadio::Core::notifyAt(const std::shared_ptr<Central>& central, const Identifier& id,
                              const std::shared_ptr<Characteristic>& characteristic,
                              const CharPath& path, std::uint64_t linkEpoch,
                              std::uint64_t notifyEpoch, dispatch::Time last,
                              dispatch::Time period) {
  // On the first call last is now, so the first notification comes one period after the
  // subscription is confirmed.
  const auto next = nextPeriod(last, period, central->queue->clock().now());
  if (!next) return;
  const dispatch::Time deadline = *next;
  schedule(central, deadline,
           [central, id, characteristic, path, linkEpoch, notifyEpoch, deadline,
            period](Core& core) -> Delivery {
             // The chain stops once the link ends or is replaced, notifications are restarted or
             // turned off, or the pair is unsubscribed.
             Link* link = core.liveLink(central, id, linkEpoch);
             if (link == nullptr || link->notifyEpochs[path] != notifyEpoch ||
                 !link->subscribed.contains(path)) {
               return {};
             }
             VirtualCharacteristic* entry = core.tableEntry(id, path.first, path.second);
             if (entry == nullptr) return {};
             // An empty value starts as a single zero byte, then the last byte is incremented: {}
             // becomes {1}, and {5, 9} becomes {5, 10}.
             if (entry->value.empty()) entry->value.push_back(0);
             ++entry->value.back();
             // The engine's characteristic gets the new value before the delegate hears of it.
             characteristic->setValue(entry->value);
             // The next step is timed from this step's deadline, not from when it actually ran, so
             // the cadence does not drift.
             core.notifyAt(central, id, characteristic, path, linkEpoch, notifyEpoch, deadline,
                           period);
             return notification(link->object, characteristic);
           });
}

// The manager handed to the engine.
class SimCentral final : public CentralManager {
 public:
  using Core = SimRadio::Core;

  SimCentral(std::shared_ptr<Core> core, std::shared_ptr<Core::Central> central)
      : core_(std::move(core)), central_(std::move(central)) {}
  // Closing on destruction stops pending steps and ends every link of this manager.
  ~SimCentral() override { close(); }

  ManagerState state() const override {
    std::lock_guard lock(core_->mutex);
    // Reports the state last delivered to the delegate, not the radio's current state, so the
    // engine never sees a change before its callback.
    return central_->observed;
  }

  bool isScanning() const override {
    std::lock_guard lock(core_->mutex);
    return central_->scanning;
  }

  void scanForPeripherals(const std::optional<std::vector<UUID>>& services,
                          bool allowDuplicates) override {
    std::lock_guard lock(core_->mutex);
    // The request is logged before any check, so refused scans appear in requests() too.
    core_->record(
        {Request::scan, std::nullopt, std::nullopt, std::nullopt, services, allowDuplicates, {}});
    // When closed or not powered on, the scan is refused silently: scanning stays false and no
    // callback comes.
    if (!central_->open || core_->state != ManagerState::poweredOn) return;
    central_->scanning = true;
    central_->filter = services;
    central_->allowDuplicates = allowDuplicates;
    // A new scan reports each device again, even one already reported in the previous scan.
    for (auto& [id, link] : central_->links) link.reported = false;
    // Starts a chain for every known device; ones out of range end at their first step.
    for (const auto& [id, device] : core_->devices) core_->startAdvertising(central_, id);
  }

  void stopScan() override {
    std::lock_guard lock(core_->mutex);
    core_->record(
        {Request::stopScan, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, {}});
    // Pending advertising steps see scanning false and end; nothing is reported after this
    // returns.
    central_->scanning = false;
  }

  void connect(const std::shared_ptr<Peripheral>& peripheral) override {
    // A null peripheral is ignored without being logged.
    if (!peripheral) return;
    const Identifier id = peripheral->identifier();
    std::lock_guard lock(core_->mutex);
    core_->record({Request::connect, id, std::nullopt, std::nullopt, std::nullopt, false, {}});
    if (!central_->open) return;
    Core::Link& link = core_->linkFor(central_, id);
    // A second connect while connecting or connected changes nothing.
    if (link.state != Core::Link::State::idle) return;
    link.state = Core::Link::State::connecting;
    // A new epoch makes any step left over from an earlier attempt stale.
    ++link.epoch;
    core_->tryCompleteConnect(central_, id);
  }

  void cancelPeripheralConnection(const std::shared_ptr<Peripheral>& peripheral) override {
    if (!peripheral) return;
    const Identifier id = peripheral->identifier();
    std::lock_guard lock(core_->mutex);
    core_->record(
        {Request::cancelConnection, id, std::nullopt, std::nullopt, std::nullopt, false, {}});
    if (!central_->open) return;
    Core::Link& link = core_->linkFor(central_, id);
    const bool wasConnected = link.state == Core::Link::State::connected;
    // Ends the link in every state, which also stops a pending connect.
    core_->endLink(link);
    const Core::Device* device = core_->device(id);
    // Only a connected link gets didDisconnect; cancelling a pending connect produces no callback
    // at all.
    if (!wasConnected || device == nullptr) return;
    std::shared_ptr<Peripheral> object = link.object;
    const auto central = central_;
    // The disconnect is reported after the device's latency.
    core_->scheduleAfter(central, device->config.latency, [central, object](Core&) {
      return [central, object] { central->delegate->didDisconnect(object, std::nullopt); };
    });
  }

  void close() override {
    std::lock_guard lock(core_->mutex);
    // A second close does nothing, so the destructor may follow an explicit close.
    if (!central_->open) return;
    central_->open = false;
    // Ending every link first invalidates steps whose epochs they checked; the open flag stops the
    // rest.
    for (auto& [id, link] : central_->links) core_->endLink(link);
    std::erase(core_->centrals, central_);
  }

 private:
  const std::shared_ptr<Core> core_;
  const std::shared_ptr<Core::Central> central_;
};

// Nothing is logged once the radio or the manager record is gone, because the lock cannot be
// taken.
template <class F>
void SimPeripheral::withLink(RequestRecord record, bool current, F&& request) {
  const auto core = core_.lock();
  const auto central = central_.lock();
  if (!core || !central) return;
  std::lock_guard lock(core->mutex);
  core->record(std::move(record));
  if (!central->open) return;
  Core::Link& link = core->linkFor(central, id_);
  Core::Device* device = core->device(id_);
  // Requests about a link that is not connected, an unknown device or stale objects are logged but
  // never answered.
  if (link.state != Core::Link::State::connected || device == nullptr || !current) return;
  // Runs synchronously under the lock, so the callers' lambdas may capture their arguments by
  // reference.
  request(*core, central, link, *device);
}

// Logged without a service UUID, since the characteristic no longer has a service; a null
// characteristic is not logged at all.
void SimPeripheral::recordStale(Request kind, const std::shared_ptr<Characteristic>& characteristic,
                                bool flag, Bytes value) {
  const auto core = core_.lock();
  if (!core || !characteristic) return;
  std::lock_guard lock(core->mutex);
  core->record(
      {kind, id_, std::nullopt, characteristic->uuid(), std::nullopt, flag, std::move(value)});
}

void SimPeripheral::discoverServices() {
  // Service discovery names no object, so the request always counts as current.
  withLink({Request::discoverServices, id_, std::nullopt, std::nullopt, std::nullopt, false, {}},
           true, [this](Core& core, const auto& central, Core::Link& link, Core::Device& device) {
             const Answer answer = core.takeAnswer(device, Request::discoverServices);
             if (answer.outcome == Answer::Outcome::never) return;
             auto self = shared_from_this();
             const std::uint64_t epoch = link.epoch;
             core.scheduleAfter(
                 central, core.delayOf(answer, device),
                 [central, self, epoch, answer](Core& core) -> Core::Delivery {
                   if (core.liveLink(central, self->id_, epoch) == nullptr) return {};
                   if (answer.outcome == Answer::Outcome::fail) {
                     return call(self, [error = answer.error](auto& d, auto& p) {
                       d.didDiscoverServices(p, error);
                     });
                   }
                   // The current list is empty after a connect, so objects are reused only when
                   // discovery repeats within one connection.
                   const auto known = self->services();
                   std::vector<std::shared_ptr<Service>> services;
                   // Services come in the order of the device's configuration, as it stands when
                   // the step runs, not when the request was made.
                   for (const auto& table : core.device(self->id_)->config.services) {
                     auto service = findByUUID(known, table.uuid);
                     if (!service) service = std::make_shared<Service>(self, table.uuid);
                     services.push_back(std::move(service));
                   }
                   self->setServices(std::move(services));
                   return call(self,
                               [](auto& d, auto& p) { d.didDiscoverServices(p, std::nullopt); });
                 });
           });
}

void SimPeripheral::discoverCharacteristics(const std::shared_ptr<Service>& service) {
  if (!service) return;
  // owns() takes only the object's own mutex, so it is evaluated before withLink takes the core
  // lock.
  withLink(
      {Request::discoverCharacteristics,
       id_,
       service->uuid(),
       std::nullopt,
       std::nullopt,
       false,
       {}},
      owns(*service), [&](Core& core, const auto& central, Core::Link& link, Core::Device& device) {
        const Answer answer = core.takeAnswer(device, Request::discoverCharacteristics);
        if (answer.outcome == Answer::Outcome::never) return;
        auto self = shared_from_this();
        const std::uint64_t epoch = link.epoch;
        core.scheduleAfter(central, core.delayOf(answer, device),
                           [central, self, service, epoch, answer](Core& core) -> Core::Delivery {
                             if (core.liveLink(central, self->id_, epoch) == nullptr) return {};
                             if (answer.outcome == Answer::Outcome::fail) {
                               return call(self, [service, error = answer.error](auto& d, auto& p) {
                                 d.didDiscoverCharacteristics(p, *service, error);
                               });
                             }
                             const auto known = service->characteristics();
                             std::vector<std::shared_ptr<Characteristic>> characteristics;
                             for (const auto& table : core.device(self->id_)->config.services) {
                               // Characteristics are gathered from every table service with this
                               // UUID, in table order.
                               if (table.uuid != service->uuid()) continue;
                               for (const auto& entry : table.characteristics) {
                                 auto characteristic = findByUUID(known, entry.uuid);
                                 if (!characteristic) {
                                   characteristic = std::make_shared<Characteristic>(
                                       service, entry.uuid, entry.properties);
                                 }
                                 characteristics.push_back(std::move(characteristic));
                               }
                             }
                             service->setCharacteristics(std::move(characteristics));
                             return call(self, [service](auto& d, auto& p) {
                               d.didDiscoverCharacteristics(p, *service, std::nullopt);
                             });
                           });
      });
}

void SimPeripheral::readValue(const std::shared_ptr<Characteristic>& characteristic) {
  const auto service = characteristic ? characteristic->service() : nullptr;
  // A characteristic without a service is logged as stale and never answered.
  if (!service) return recordStale(Request::read, characteristic);
  withLink(
      {Request::read, id_, service->uuid(), characteristic->uuid(), std::nullopt, false, {}},
      owns(*characteristic),
      [&](Core& core, const auto& central, Core::Link& link, Core::Device& device) {
        const Answer answer = core.takeAnswer(device, Request::read);
        if (answer.outcome == Answer::Outcome::never) return;
        auto self = shared_from_this();
        const std::uint64_t epoch = link.epoch;
        const CharPath path{service->uuid(), characteristic->uuid()};
        core.scheduleAfter(
            central, core.delayOf(answer, device),
            [central, self, characteristic, path, epoch, answer](Core& core) -> Core::Delivery {
              if (core.liveLink(central, self->id_, epoch) == nullptr) return {};
              std::optional<Error> error;
              const VirtualCharacteristic* entry =
                  core.tableEntry(self->id_, path.first, path.second);
              // A scripted failure wins over the table; a success answer still needs the read
              // property.
              if (answer.outcome == Answer::Outcome::fail) {
                error = answer.error;
              } else if (entry == nullptr || !(entry->properties & property::kRead)) {
                error = kReadNotPermitted;
              } else {
                // The table's value is copied onto the engine's object before didUpdateValue runs.
                characteristic->setValue(entry->value);
              }
              return call(self, [characteristic, error](auto& d, auto& p) {
                d.didUpdateValue(p, *characteristic, error);
              });
            });
      });
}

void SimPeripheral::writeValue(const Bytes& value,
                               const std::shared_ptr<Characteristic>& characteristic,
                               WriteType type) {
  const auto service = characteristic ? characteristic->service() : nullptr;
  if (!service)
    return recordStale(Request::write, characteristic, type == WriteType::withResponse, value);
  const bool withResponse = type == WriteType::withResponse;
  withLink({Request::write, id_, service->uuid(), characteristic->uuid(), std::nullopt,
            withResponse, value},
           owns(*characteristic),
           [&](Core& core, const auto& central, Core::Link& link, Core::Device& device) {
             const CharPath path{service->uuid(), characteristic->uuid()};
             // A write without response takes no scripted answer and gets no callback; it lands in
             // the table only with the matching property and when it fits maxWriteWithoutResponse.
             if (!withResponse) {
               // No answer comes back; what the device cannot take is lost.
               VirtualCharacteristic* entry = core.tableEntry(id_, path.first, path.second);
               if (entry != nullptr && (entry->properties & property::kWriteWithoutResponse) &&
                   value.size() <= device.config.maxWriteWithoutResponse) {
                 entry->value = value;
               }
               return;
             }
             const Answer answer = core.takeAnswer(device, Request::write);
             if (answer.outcome == Answer::Outcome::never) return;
             auto self = shared_from_this();
             const std::uint64_t epoch = link.epoch;
             core.scheduleAfter(
                 central, core.delayOf(answer, device),
                 [central, self, characteristic, path, epoch, answer,
                  value](Core& core) -> Core::Delivery {
                   if (core.liveLink(central, self->id_, epoch) == nullptr) return {};
                   std::optional<Error> error;
                   VirtualCharacteristic* entry =
                       core.tableEntry(self->id_, path.first, path.second);
                   // Checks run in order: scripted failure, then the write property, then the
                   // length against the configuration as it stands now.
                   if (answer.outcome == Answer::Outcome::fail) {
                     error = answer.error;
                   } else if (entry == nullptr || !(entry->properties & property::kWrite)) {
                     error = kWriteNotPermitted;
                   } else if (value.size() > core.device(self->id_)->config.maxWriteWithResponse) {
                     error = kInvalidLength;
                   } else {
                     // The new value is visible through value() and later reads.
                     entry->value = value;
                   }
                   return call(self, [characteristic, error](auto& d, auto& p) {
                     d.didWriteValue(p, *characteristic, error);
                   });
                 });
           });
}

std::size_t SimPeripheral::maximumWriteValueLength(WriteType type) const {
  const auto core = core_.lock();
  // Zero when the radio is gone or the identifier is unknown.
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
  // A characteristic without a service is logged as stale and never answered.
  if (!service) return recordStale(Request::setNotify, characteristic, enabled);
  withLink(
      {Request::setNotify, id_, service->uuid(), characteristic->uuid(), std::nullopt, enabled, {}},
      owns(*characteristic),
      [&](Core& core, const auto& central, Core::Link& link, Core::Device& device) {
        const Answer answer = core.takeAnswer(device, Request::setNotify);
        if (answer.outcome == Answer::Outcome::never) return;
        auto self = shared_from_this();
        const std::uint64_t epoch = link.epoch;
        const CharPath path{service->uuid(), characteristic->uuid()};
        core.scheduleAfter(
            central, core.delayOf(answer, device),
            [central, self, characteristic, path, epoch, answer,
             enabled](Core& core) -> Core::Delivery {
              Core::Link* link = core.liveLink(central, self->id_, epoch);
              if (link == nullptr) return {};
              std::optional<Error> error;
              const VirtualCharacteristic* entry =
                  core.tableEntry(self->id_, path.first, path.second);
              if (answer.outcome == Answer::Outcome::fail) {
                error = answer.error;
              } else if (entry == nullptr ||
                         !(entry->properties & (property::kNotify | property::kIndicate))) {
                // Properties are checked only on success answers, as for read and write.
                error = kRequestNotSupported;
              } else if (enabled) {
                link->subscribed.insert(path);
                characteristic->setNotifying(true);
                // Without a notifyInterval, values change only through pushNotification.
                if (entry->notifyInterval) {
                  core.startNotifying(central, self->id_, characteristic, *entry->notifyInterval);
                }
              } else {
                link->subscribed.erase(path);
                // Turning notifications off also stops the periodic chain for this pair at its
                // next step.
                ++link->notifyEpochs[path];
                characteristic->setNotifying(false);
              }
              return call(self, [characteristic, error](auto& d, auto& p) {
                d.didUpdateNotificationState(p, *characteristic, error);
              });
            });
      });
}

// Peripheral managers come from remoteCentrals_, which starts in the same state.
SimRadio::SimRadio(ManagerState state)
    : core_(std::make_shared<Core>(state)), remoteCentrals_(state) {}

std::shared_ptr<PeripheralManager> SimRadio::makePeripheralManager(
    PeripheralManagerDelegate& delegate, dispatch::SerialQueue& queue) {
  // Peripheral managers are made entirely by remoteCentrals_; Core plays no part in them.
  return remoteCentrals_.makePeripheralManager(delegate, queue);
}

SimRadio::~SimRadio() = default;

std::shared_ptr<CentralManager> SimRadio::makeCentralManager(CentralManagerDelegate& delegate,
                                                             dispatch::SerialQueue& queue) {
  // The delegate and queue are stored as raw pointers; they must outlive the manager's close().
  auto central = std::make_shared<Core::Central>();
  central->delegate = &delegate;
  central->queue = &queue;
  std::lock_guard lock(core_->mutex);
  core_->centrals.push_back(central);
  // The first state reaches the delegate from the queue, never during this call; until then
  // state() reports unknown.
  core_->scheduleAfter(central, 0, [central](Core& core) {
    central->observed = core.state;
    return [central] { central->delegate->centralManagerDidUpdateState(); };
  });
  return std::make_shared<SimCentral>(core_, central);
}

ManagerState SimRadio::state() const {
  std::lock_guard lock(core_->mutex);
  return core_->state;
}

void SimRadio::setState(ManagerState state) {
  // Updated before the core lock is taken, so the two sides change separately.
  remoteCentrals_.setState(state);
  std::lock_guard lock(core_->mutex);
  core_->state = state;
  for (const auto& central : core_->centrals) {
    // Leaving powered-on stops scans and ends every non-idle link without a disconnect callback.
    if (state != ManagerState::poweredOn) {
      central->scanning = false;
      for (auto& [id, link] : central->links) {
        if (link.state != Core::Link::State::idle) core_->endLink(link);
      }
    }
    // Each open manager is told, even when the state did not change.
    core_->scheduleAfter(central, 0, [central, state](Core&) {
      central->observed = state;
      return [central] { central->delegate->centralManagerDidUpdateState(); };
    });
  }
}

void SimRadio::addPeripheral(VirtualPeripheral peripheral) {
  std::lock_guard lock(core_->mutex);
  const Identifier id = peripheral.id;
  // Replacing an existing identifier resets inRange to true and drops its scripted answers; links
  // and their objects stay.
  core_->devices.insert_or_assign(id, Core::Device{std::move(peripheral)});
  for (const auto& central : core_->centrals) {
    if (central->scanning) core_->startAdvertising(central, id);
  }
}

// Leaving range neither ends links nor pending connects; advertising stops at its next step and
// new connects wait. Coming back restarts advertising and retries waiting connects.
void SimRadio::setInRange(const Identifier& id, bool inRange) {
  std::lock_guard lock(core_->mutex);
  Core::Device* device = core_->device(id);
  // Calls that do not change reachability do nothing.
  if (device == nullptr || device->inRange == inRange) return;
  device->inRange = inRange;
  if (!inRange) return;
  for (const auto& central : core_->centrals) {
    if (central->scanning) core_->startAdvertising(central, id);
    core_->tryCompleteConnect(central, id);
  }
}

void SimRadio::setRSSI(const Identifier& id, double rssi) {
  std::lock_guard lock(core_->mutex);
  // An unknown identifier is ignored; the new RSSI shows in later advertisements.
  if (Core::Device* device = core_->device(id)) device->config.rssi = rssi;
}

void SimRadio::setAdvertisement(const Identifier& id, AdvertisementData advertisement) {
  std::lock_guard lock(core_->mutex);
  // An unknown identifier is ignored; later advertisements and connect checks use the new data.
  if (Core::Device* device = core_->device(id))
    device->config.advertisement = std::move(advertisement);
}

void SimRadio::answerNext(const Identifier& id, Request kind, Answer answer) {
  std::lock_guard lock(core_->mutex);
  // Answers for an unknown identifier are dropped, so they must be queued after addPeripheral.
  if (Core::Device* device = core_->device(id)) device->answers[kind].push_back(std::move(answer));
}

void SimRadio::pushNotification(const Identifier& id, const UUID& service,
                                const UUID& characteristic, Bytes value) {
  std::lock_guard lock(core_->mutex);
  VirtualCharacteristic* entry = core_->tableEntry(id, service, characteristic);
  if (entry == nullptr) return;
  // The table changes even when no manager is subscribed, so later reads return the new value.
  entry->value = value;
  const CharPath path{service, characteristic};
  for (const auto& central : core_->centrals) {
    const auto it = central->links.find(id);
    if (it == central->links.end()) continue;
    Core::Link& link = it->second;
    if (link.state != Core::Link::State::connected || !link.subscribed.contains(path)) continue;
    const auto object = link.object;
    // The engine's own discovered objects are looked up by UUID, so the value is reported on the
    // object the engine holds.
    const auto owner = findByUUID(object->services(), service);
    const auto target = owner ? findByUUID(owner->characteristics(), characteristic) : nullptr;
    if (!target) continue;  // not discovered on this side: nothing to report it on
    const std::uint64_t epoch = link.epoch;
    core_->scheduleAfter(central, 0,
                         [central, id, object, target, epoch, value](Core& core) -> Core::Delivery {
                           if (core.liveLink(central, id, epoch) == nullptr) return {};
                           // The value captured at the push is set just before delivery; a link
                           // ended meanwhile gets nothing.
                           target->setValue(value);
                           return Core::notification(object, target);
                         });
  }
}

void SimRadio::dropLink(const Identifier& id, std::optional<Error> error) {
  std::lock_guard lock(core_->mutex);
  for (const auto& central : core_->centrals) {
    const auto it = central->links.find(id);
    if (it == central->links.end()) continue;
    Core::Link& link = it->second;
    const bool wasConnected = link.state == Core::Link::State::connected;
    // Idle links are left alone; a connecting link is ended without any callback.
    if (link.state == Core::Link::State::idle) continue;
    core_->endLink(link);
    if (!wasConnected) continue;
    std::shared_ptr<Peripheral> object = link.object;
    // Only links that were connected hear didDisconnect, with the given error, from their queue.
    core_->scheduleAfter(central, 0, [central, object, error](Core&) {
      return [central, object, error] { central->delegate->didDisconnect(object, error); };
    });
  }
}

// The table's value, changed by writes, pushes and periodic notifications; none for an unknown
// path.
std::optional<Bytes> SimRadio::value(const Identifier& id, const UUID& service,
                                     const UUID& characteristic) const {
  std::lock_guard lock(core_->mutex);
  const VirtualCharacteristic* entry = core_->tableEntry(id, service, characteristic);
  if (entry == nullptr) return std::nullopt;
  return entry->value;
}

// True when any open manager has the device connected.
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

// True when any open manager has the pair subscribed; endLink clears subscriptions, so this also
// implies a live link.
bool SimRadio::isSubscribed(const Identifier& id, const UUID& service,
                            const UUID& characteristic) const {
  std::lock_guard lock(core_->mutex);
  for (const auto& central : core_->centrals) {
    const auto it = central->links.find(id);
    if (it != central->links.end() && it->second.subscribed.contains({service, characteristic})) {
      return true;
    }
  }
  return false;
}

// A copy of the log, so callers may read it while requests continue.
std::vector<RequestRecord> SimRadio::requests() const {
  std::lock_guard lock(core_->mutex);
  return core_->log;
}

// Keeps the log's order.
std::vector<RequestRecord> SimRadio::requests(Request kind) const {
  std::lock_guard lock(core_->mutex);
  std::vector<RequestRecord> matching;
  for (const auto& request : core_->log) {
    if (request.kind == kind) matching.push_back(request);
  }
  return matching;
}

// Clears only the log; devices, links and scripted answers stay.
void SimRadio::clearRequests() {
  std::lock_guard lock(core_->mutex);
  core_->log.clear();
}

}  // namespace bt
