/*
 * Simulates the remote centrals that talk to a local peripheral. One shared Core, guarded by a
 * single mutex, holds the power state, every peripheral manager made so far, each virtual
 * central's subscriptions and inbox, the requests still waiting for an answer, and the kept
 * records. Each public SimRemoteCentrals call and each SimPeripheralManager method takes that
 * mutex and then runs a Core method, and Core methods assume it is held. Central requests go only
 * to the newest open manager, and only while powered on; they wait in `pending` and reach the
 * delegate later on the manager's queue, and respond() turns each into an AttAnswer and wakes
 * waitForAnswers. Managers hold the Core weakly, so they do nothing once the SimRemoteCentrals is
 * destroyed.
 */
#include "bluetooth_sim/SimRemoteCentrals.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace bt {
namespace {

using CharPath = std::pair<UUID, UUID>;  // service, characteristic

// Reported to didStartAdvertising when advertising is started in any state other than poweredOn.
const Error kNotPoweredOn{1, "Bluetooth is not powered on."};

}  // namespace

// Owns all shared state behind `mutex`. enable_shared_from_this lets queued work hold a weak_ptr
// and skip itself when the Core is gone by the time the queue runs it.
class SimRemoteCentrals::Core : public std::enable_shared_from_this<SimRemoteCentrals::Core> {
 public:
  // One per makePeripheralManager call, shared by the Core's `managers` list and the
  // SimPeripheralManager. It is never removed from the list, only marked closed.
  struct Manager {
    // Not owned. Posted work calls it only after checking `open` under the mutex.
    PeripheralManagerDelegate* delegate;
    dispatch::SerialQueue* queue;
    // Cleared by close(). Once it is false, nothing new is posted to this manager and work already
    // queued for it is skipped.
    bool open = true;
    // The state the delegate was last told of. It is set on the queue just before
    // peripheralManagerDidUpdateState, so it lags setState until the queue runs.
    ManagerState observed = ManagerState::unknown;
    // Filled by addService only while powered on; cleared on close and on leaving poweredOn.
    std::vector<std::shared_ptr<MutableService>> services{};
    bool advertising = false;
    // Data from the last successful startAdvertising; it is read only while `advertising` is true.
    AdvertisementData advertisement{};
  };

  // Per virtual central, created the first time any call names it, through central().
  struct CentralState {
    RemoteCentral central;
    // Holds (service, characteristic) pairs; subscribe() adds a pair only when the published
    // characteristic can notify or indicate.
    std::set<CharPath> subscribed{};
    // Values delivered by updateValue, appended only when records are kept.
    std::vector<Notification> inbox{};
  };

  // Keeps an unanswered request alive, together with what its eventual AttAnswer needs.
  struct Pending {
    std::shared_ptr<AttRequest> request;
    AttAnswer::Kind kind;
    // Set only when the named service was published at the time the request was made.
    std::optional<UUID> service;
  };

  using Call = std::function<void(PeripheralManagerDelegate&)>;

  Core(ManagerState initial, Records kept) : state(initial), records(kept) {}

  // Guards every field below, and the fields of each Manager as well.
  mutable std::mutex mutex;
  // Notified by respond() so that waitForAnswers re-checks its count.
  mutable std::condition_variable answered;
  ManagerState state;
  const Records records;
  std::vector<std::shared_ptr<Manager>> managers;
  std::map<Identifier, CentralState> centrals;
  // Keyed by the request's address. The shared_ptr in the value keeps that address from being
  // reused while the entry exists.
  std::map<const AttRequest*, Pending> pending;
  std::vector<AttAnswer> answers;
  std::vector<PeripheralRecord> log;
  // Consumed one per startAdvertising made while powered on, in the order failNextAdvertisingStart
  // queued them.
  std::deque<Error> advertisingFailures;
  // Scripted actions per central, scheduled once by startActions. A central passed to addActions
  // twice appears as two entries.
  std::vector<std::pair<Identifier, std::vector<CentralAction>>> actions;
  // Set by the first successful advertising start. Later starts, even by other managers, schedule
  // nothing more.
  bool actionsStarted = false;

  // The rest expects the lock to be held.

  // Adds to a record for tests, when the radio keeps them.
  template <class T>
  void keep(std::vector<T>& kept, T record) {
    if (records == Records::kept) kept.push_back(std::move(record));
  }

  // Delivers `call` to the manager's delegate on its queue, unless it has been closed by then.
  void post(const std::shared_ptr<Manager>& manager, Call call) {
    // `open` is checked now, under the caller's lock, and again on the queue, because close() may
    // run in between.
    if (!manager->open) return;
    std::weak_ptr<Core> weak = weak_from_this();
    manager->queue->async([weak, manager, call = std::move(call)] {
      const auto core = weak.lock();
      if (!core) return;
      {
        std::lock_guard lock(core->mutex);
        if (!manager->open) return;
      }
      // The delegate runs with the mutex released, so it can call back into the manager (respond,
      // updateValue) without deadlocking on the non-recursive mutex.
      call(*manager->delegate);
    });
  }

  // Works like post(), but also stores `reported` as the observed state just before the delegate
  // hears of it, so state() read inside the callback already returns the new value.
  void postState(const std::shared_ptr<Manager>& manager, ManagerState reported) {
    if (!manager->open) return;
    std::weak_ptr<Core> weak = weak_from_this();
    manager->queue->async([weak, manager, reported] {
      const auto core = weak.lock();
      if (!core) return;
      {
        std::lock_guard lock(core->mutex);
        if (!manager->open) return;
        manager->observed = reported;
      }
      manager->delegate->peripheralManagerDidUpdateState();
    });
  }

  // Scans from the end. With managers A, B and C where C is closed, B is returned.
  std::shared_ptr<Manager> newest() const {
    for (auto it = managers.rbegin(); it != managers.rend(); ++it) {
      if ((*it)->open) return *it;
    }
    return nullptr;
  }

  // The manager the centrals talk to, when they can talk at all.
  std::shared_ptr<Manager> reachable() const {
    return state == ManagerState::poweredOn ? newest() : nullptr;
  }

  CentralState& central(const Identifier& id) {
    // try_emplace leaves an existing central untouched, so addCentral's setting survives later
    // lookups. A new central starts with no subscriptions and an empty inbox.
    return centrals.try_emplace(id, CentralState{RemoteCentral{id, 182}}).first->second;
  }

  static std::shared_ptr<MutableService> publishedService(const Manager& manager,
                                                          const UUID& service) {
    for (const auto& published : manager.services) {
      if (published->uuid() == service) return published;
    }
    return nullptr;
  }

  // Searches only the first service with a matching UUID.
  static std::shared_ptr<MutableCharacteristic> published(const Manager& manager,
                                                          const UUID& service,
                                                          const UUID& characteristic) {
    const auto owner = publishedService(manager, service);
    if (!owner) return nullptr;
    for (const auto& c : owner->characteristics()) {
      if (c->uuid() == characteristic) return c;
    }
    return nullptr;
  }

  // What a request names: the published characteristic, else a stand-in that carries the
  // named UUID and, when that service is published, belongs to it.
  static std::shared_ptr<MutableCharacteristic> target(const Manager& manager, const UUID& service,
                                                       const UUID& characteristic) {
    if (auto found = published(manager, service, characteristic)) return found;
    auto standIn = std::make_shared<MutableCharacteristic>(characteristic, 0, 0);
    if (const auto owner = publishedService(manager, service)) standIn->attachTo(owner);
    return standIn;
  }

  std::shared_ptr<AttRequest> request(const std::shared_ptr<Manager>& manager,
                                      const RemoteCentral& central, AttAnswer::Kind kind,
                                      const UUID& service, const UUID& characteristic,
                                      std::size_t offset, std::optional<Bytes> value) {
    // Every request, whether published or not, waits in `pending` until the delegate responds, so
    // a request naming an unknown characteristic still gets an AttAnswer.
    auto made = std::make_shared<AttRequest>(central, target(*manager, service, characteristic),
                                             offset, std::move(value));
    // Checked on its own: the answer names the service whenever that service was published, even
    // if the characteristic under it was not.
    const bool known = publishedService(*manager, service) != nullptr;
    pending.emplace(made.get(), Pending{made, kind, known ? std::optional(service) : std::nullopt});
    return made;
  }

  void read(const Identifier& id, const UUID& service, const UUID& characteristic,
            std::size_t offset) {
    const auto manager = reachable();
    // With no reachable manager, nothing is queued or recorded, so the central never gets an
    // answer.
    if (!manager) return;
    const auto made = request(manager, central(id).central, AttAnswer::Kind::read, service,
                              characteristic, offset, std::nullopt);
    post(manager, [made](PeripheralManagerDelegate& d) { d.didReceiveRead(made); });
  }

  void write(const Identifier& id, const std::vector<CentralWrite>& batch) {
    const auto manager = reachable();
    if (!manager) return;
    // The whole batch goes to the delegate in one didReceiveWrite call, but each write has its own
    // pending entry, so each respond() records one answer.
    std::vector<std::shared_ptr<AttRequest>> made;
    made.reserve(batch.size());
    for (const auto& w : batch) {
      made.push_back(request(manager, central(id).central, AttAnswer::Kind::write, w.service,
                             w.characteristic, w.offset, w.value));
    }
    post(manager, [made](PeripheralManagerDelegate& d) { d.didReceiveWrite(made); });
  }

  void subscribe(const Identifier& id, const UUID& service, const UUID& characteristic) {
    const auto manager = reachable();
    if (!manager) return;
    const auto found = published(*manager, service, characteristic);
    const std::uint32_t notifying = property::kNotify | property::kIndicate;
    if (!found || (found->properties() & notifying) == 0) return;  // the radio refuses it
    CentralState& remote = central(id);
    // A repeated subscribe to the same pair is ignored, so the delegate hears didSubscribe once
    // per pair.
    if (!remote.subscribed.emplace(service, characteristic).second) return;
    const RemoteCentral who = remote.central;
    post(manager, [who, found](PeripheralManagerDelegate& d) { d.didSubscribe(who, found); });
  }

  void unsubscribe(const Identifier& id, const UUID& service, const UUID& characteristic) {
    const auto manager = reachable();
    if (!manager) return;
    CentralState& remote = central(id);
    // Unsubscribing from a pair that is not subscribed posts nothing.
    if (remote.subscribed.erase({service, characteristic}) == 0) return;
    const RemoteCentral who = remote.central;
    // The characteristic may have been unpublished since the subscription, so target() is used
    // instead of published(); the delegate still gets an object carrying the right UUID.
    const auto found = target(*manager, service, characteristic);
    post(manager, [who, found](PeripheralManagerDelegate& d) { d.didUnsubscribe(who, found); });
  }

  void disconnect(const Identifier& id) {
    // Copied, because unsubscribe() erases from the set that is being walked.
    const std::set<CharPath> subscribed = central(id).subscribed;
    // When no manager is reachable, each unsubscribe returns before erasing, so the subscriptions
    // stay as they were.
    for (const auto& [service, characteristic] : subscribed) {
      unsubscribe(id, service, characteristic);
    }
  }

  void perform(const Identifier& id, const CentralAction& action) {
    using Kind = CentralAction::Kind;
    // Disconnect needs no service or characteristic. Any other kind that lacks either one is
    // dropped.
    if (action.kind == Kind::disconnect) return disconnect(id);
    if (!action.service || !action.characteristic) return;
    switch (action.kind) {
      case Kind::read: return read(id, *action.service, *action.characteristic, action.offset);
      case Kind::write:
        // Builds a one-write batch from the action's value, which may be absent.
        return write(id, {{*action.service, *action.characteristic, action.value, action.offset}});
      case Kind::subscribe: return subscribe(id, *action.service, *action.characteristic);
      case Kind::unsubscribe: return unsubscribe(id, *action.service, *action.characteristic);
      case Kind::disconnect: break;
    }
  }

  // The world's centrals start acting when a local peripheral first advertises.
  void startActions(const std::shared_ptr<Manager>& manager) {
    if (actionsStarted) return;
    actionsStarted = true;
    std::weak_ptr<Core> weak = weak_from_this();
    // Every delay counts from this first start. For example, afterMs 1500 falls due 1.5 s after
    // `now`.
    const dispatch::Time now = manager->queue->clock().now();
    for (const auto& [id, list] : actions) {
      for (const auto& action : list) {
        // Every action is scheduled on this manager's queue. When it falls due, it goes to
        // whichever manager is reachable then, or to none.
        manager->queue->asyncAfter(dispatch::deadlineAfter(now, action.afterMs / 1000.0),
                                   [weak, id = id, action] {
                                     const auto core = weak.lock();
                                     if (!core) return;
                                     // Taken on the queue, as the public calls take it, because
                                     // perform() expects the lock to be held.
                                     std::lock_guard lock(core->mutex);
                                     core->perform(id, action);
                                   });
      }
    }
  }

  void respond(const std::shared_ptr<AttRequest>& request, AttResult result) {
    const auto it = pending.find(request.get());
    if (it == pending.end()) return;  // not ours, or answered already
    // Copied out, because erase() destroys the entry.
    const Pending entry = std::move(it->second);
    pending.erase(it);
    // A write's answer carries the value written; a read's only the value it got.
    Bytes value;
    // A failed read's answer has no bytes. A write's answer has its bytes whatever the result, and
    // an absent write value is recorded as empty.
    if (entry.kind == AttAnswer::Kind::write || result == AttResult::success) {
      value = request->value().value_or(Bytes{});
    }
    keep(answers, AttAnswer{request->central().identifier, entry.kind, entry.service,
                            request->characteristic()->uuid(), request->offset(), result,
                            std::move(value)});
    // All waiters wake, and each re-checks its own count.
    answered.notify_all();
  }

  // Logs every call, whether accepted or refused; a refused update delivers to no one.
  bool updateValue(Manager& manager, const Bytes& value,
                   const std::shared_ptr<MutableCharacteristic>& characteristic,
                   const std::vector<RemoteCentral>& recipients) {
    PeripheralRecord record{PeripheralRecord::Kind::updateValue};
    record.characteristic = characteristic->uuid();
    record.value = value;
    for (const auto& r : recipients) record.recipients.push_back(r.identifier);
    const auto service = characteristic->service();
    if (service) record.service = service->uuid();
    // Compared by pointer, so a different object that carries the same UUIDs is refused.
    const bool isPublished =
        service && published(manager, service->uuid(), characteristic->uuid()) == characteristic;
    record.accepted = manager.open && state == ManagerState::poweredOn && isPublished;
    if (record.accepted) {
      const CharPath path{service->uuid(), characteristic->uuid()};
      for (const auto& r : recipients) {
        const auto it = centrals.find(r.identifier);
        // A recipient that was never seen, or is not subscribed to this pair, is skipped silently,
        // and the call still counts as accepted.
        if (it == centrals.end() || it->second.subscribed.count(path) == 0) continue;
        keep(it->second.inbox, Notification{path.first, path.second, value});
        record.delivered.push_back(r.identifier);
      }
    }
    // Read before keep() consumes the record.
    const bool accepted = record.accepted;
    keep(log, std::move(record));
    return accepted;
  }
};

namespace {

// A peripheral manager of the simulated radio.
class SimPeripheralManager final : public PeripheralManager {
 public:
  using Core = SimRemoteCentrals::Core;

  // Holds the Core weakly, so a manager that outlives its SimRemoteCentrals reports defaults and
  // does nothing.
  SimPeripheralManager(std::weak_ptr<Core> core, std::shared_ptr<Core::Manager> manager)
      : core_(std::move(core)), manager_(std::move(manager)) {}
  // Destruction closes the manager, so delegate calls already queued for it are skipped.
  ~SimPeripheralManager() override { close(); }

  ManagerState state() const override {
    return with([&](Core&) { return manager_->observed; }, ManagerState::unknown);
  }

  bool isAdvertising() const override {
    return with([&](Core&) { return manager_->advertising; }, false);
  }

  void addService(const std::shared_ptr<MutableService>& service) override {
    with([&](Core& core) {
      PeripheralRecord record{PeripheralRecord::Kind::addService, service->uuid()};
      // Refused while closed or not powered on; the refusal is still logged with the service UUID.
      record.accepted = manager_->open && core.state == ManagerState::poweredOn;
      if (record.accepted) manager_->services.push_back(service);
      core.keep(core.log, std::move(record));
      return true;
    });
  }

  // Logged and applied even while closed or powered off.
  void removeAllServices() override {
    with([&](Core& core) {
      core.keep(core.log, PeripheralRecord{PeripheralRecord::Kind::removeAllServices});
      manager_->services.clear();
      return true;
    });
  }

  void startAdvertising(const AdvertisementData& data) override {
    with([&](Core& core) {
      PeripheralRecord record{PeripheralRecord::Kind::startAdvertising};
      record.advertisement = data;
      std::optional<Error> error;
      // Power is checked before the failure queue, so a start refused for power does not use up a
      // queued failure.
      if (core.state != ManagerState::poweredOn) {
        error = kNotPoweredOn;
      } else if (!core.advertisingFailures.empty()) {
        error = core.advertisingFailures.front();
        core.advertisingFailures.pop_front();
      }
      record.accepted = !error;
      core.keep(core.log, std::move(record));
      if (!error) {
        manager_->advertising = true;
        manager_->advertisement = data;
        // Only a successful start begins the centrals' scripted actions.
        core.startActions(manager_);
      }
      // Posted for success and failure alike, but not once the manager is closed.
      core.post(manager_, [error](PeripheralManagerDelegate& d) { d.didStartAdvertising(error); });
      return true;
    });
  }

  // Makes no delegate call; only the flag and the log change.
  void stopAdvertising() override {
    with([&](Core& core) {
      core.keep(core.log, PeripheralRecord{PeripheralRecord::Kind::stopAdvertising});
      manager_->advertising = false;
      return true;
    });
  }

  void respond(const std::shared_ptr<AttRequest>& request, AttResult result) override {
    with([&](Core& core) {
      core.respond(request, result);
      return true;
    });
  }

  bool updateValue(const Bytes& value, const std::shared_ptr<MutableCharacteristic>& characteristic,
                   const std::vector<RemoteCentral>& centrals) override {
    // Returns false, without logging, once the Core is gone.
    return with(
        [&](Core& core) { return core.updateValue(*manager_, value, characteristic, centrals); },
        false);
  }

  // Services are dropped, but the subscriptions that centrals hold stay in their sets.
  void close() override {
    with([&](Core&) {
      manager_->open = false;
      manager_->advertising = false;
      manager_->services.clear();
      return true;
    });
  }

 private:
  // Runs `step` under the Core's mutex, or returns `otherwise` when the Core has been destroyed. R
  // defaults to the step's own return type.
  template <class F, class R = std::invoke_result_t<F&, Core&>>
  R with(F&& step, R otherwise = R{}) const {
    const auto core = core_.lock();
    if (!core) return otherwise;
    std::lock_guard lock(core->mutex);
    return step(*core);
  }

  std::weak_ptr<Core> core_;
  std::shared_ptr<Core::Manager> manager_;
};

}  // namespace

SimRemoteCentrals::SimRemoteCentrals(ManagerState state, Records records)
    : core_(std::make_shared<Core>(state, records)) {}

SimRemoteCentrals::~SimRemoteCentrals() = default;

// The new manager is appended, so it becomes the newest one and the one the centrals talk to.
std::shared_ptr<PeripheralManager> SimRemoteCentrals::makePeripheralManager(
    PeripheralManagerDelegate& delegate, dispatch::SerialQueue& queue) {
  std::lock_guard lock(core_->mutex);
  auto manager = std::make_shared<Core::Manager>(Core::Manager{&delegate, &queue});
  core_->managers.push_back(manager);
  // The delegate always hears the current state once, on its queue, even if the state never
  // changes afterwards.
  core_->postState(manager, core_->state);
  return std::make_shared<SimPeripheralManager>(core_, std::move(manager));
}

ManagerState SimRemoteCentrals::state() const {
  std::lock_guard lock(core_->mutex);
  return core_->state;
}

void SimRemoteCentrals::setState(ManagerState state) {
  std::lock_guard lock(core_->mutex);
  core_->state = state;
  // Pending requests are left as they are; the delegate can still respond to them.
  if (state != ManagerState::poweredOn) {
    // Closed managers are cleared as well; postState below skips them.
    for (const auto& manager : core_->managers) {
      manager->services.clear();
      manager->advertising = false;
    }
    for (auto& [id, central] : core_->centrals) central.subscribed.clear();
  }
  // Each open manager is told, even when the new state equals the old one.
  for (const auto& manager : core_->managers) core_->postState(manager, state);
}

void SimRemoteCentrals::addCentral(VirtualCentral central) {
  std::lock_guard lock(core_->mutex);
  // Creates the central if needed and changes only its maximum update length; its subscriptions
  // and inbox stay.
  core_->central(central.id).central.maximumUpdateValueLength = central.maxUpdateLength;
}

void SimRemoteCentrals::addActions(const Identifier& central, std::vector<CentralAction> actions) {
  std::lock_guard lock(core_->mutex);
  // Registers the central so that it exists even without addCentral. Actions added after the first
  // advertising start are never scheduled.
  core_->central(central);
  core_->actions.emplace_back(central, std::move(actions));
}

void SimRemoteCentrals::read(const Identifier& central, const UUID& service,
                             const UUID& characteristic, std::size_t offset) {
  std::lock_guard lock(core_->mutex);
  core_->read(central, service, characteristic, offset);
}

void SimRemoteCentrals::write(const Identifier& central, const std::vector<CentralWrite>& batch) {
  std::lock_guard lock(core_->mutex);
  core_->write(central, batch);
}

void SimRemoteCentrals::subscribe(const Identifier& central, const UUID& service,
                                  const UUID& characteristic) {
  std::lock_guard lock(core_->mutex);
  core_->subscribe(central, service, characteristic);
}

void SimRemoteCentrals::unsubscribe(const Identifier& central, const UUID& service,
                                    const UUID& characteristic) {
  std::lock_guard lock(core_->mutex);
  core_->unsubscribe(central, service, characteristic);
}

void SimRemoteCentrals::disconnect(const Identifier& central) {
  std::lock_guard lock(core_->mutex);
  core_->disconnect(central);
}

void SimRemoteCentrals::failNextAdvertisingStart(Error error) {
  std::lock_guard lock(core_->mutex);
  core_->advertisingFailures.push_back(std::move(error));
}

std::vector<Notification> SimRemoteCentrals::inbox(const Identifier& central) const {
  std::lock_guard lock(core_->mutex);
  const auto it = core_->centrals.find(central);
  // An unknown central gets an empty list rather than being created.
  return it == core_->centrals.end() ? std::vector<Notification>{} : it->second.inbox;
}

std::vector<AttAnswer> SimRemoteCentrals::answers() const {
  std::lock_guard lock(core_->mutex);
  return core_->answers;
}

bool SimRemoteCentrals::waitForAnswers(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(core_->mutex);
  // Counts every answer recorded so far, not only new ones. With records dropped the list stays
  // empty, so any count above zero waits out the whole timeout.
  return core_->answered.wait_for(lock, timeout, [&] { return core_->answers.size() >= count; });
}

std::vector<PublishedService> SimRemoteCentrals::publishedServices() const {
  std::lock_guard lock(core_->mutex);
  std::vector<PublishedService> out;
  // Describes the newest open manager even while powered off; its services were cleared on leaving
  // poweredOn.
  const auto manager = core_->newest();
  if (!manager) return out;
  for (const auto& service : manager->services) {
    PublishedService entry{service->uuid(), service->isPrimary(), {}};
    for (const auto& c : service->characteristics()) {
      entry.characteristics.push_back({c->uuid(), c->properties(), c->permissions()});
    }
    out.push_back(std::move(entry));
  }
  return out;
}

bool SimRemoteCentrals::isAdvertising() const {
  std::lock_guard lock(core_->mutex);
  const auto manager = core_->newest();
  return manager && manager->advertising;
}

std::optional<AdvertisementData> SimRemoteCentrals::advertisement() const {
  std::lock_guard lock(core_->mutex);
  const auto manager = core_->newest();
  if (!manager || !manager->advertising) return std::nullopt;
  return manager->advertisement;
}

std::vector<PeripheralRecord> SimRemoteCentrals::requests() const {
  std::lock_guard lock(core_->mutex);
  return core_->log;
}

// The queue list is gathered under the lock and the syncs run without it, because queued work
// takes the mutex and would otherwise deadlock.
void SimRemoteCentrals::settle() {
  std::vector<dispatch::SerialQueue*> queues;
  {
    std::lock_guard lock(core_->mutex);
    for (const auto& manager : core_->managers) {
      if (manager->open) queues.push_back(manager->queue);
    }
  }
  // Twice: a delayed action that falls due posts its request in turn.
  for (int round = 0; round < 2; ++round) {
    // An empty sync returns only after everything posted earlier to that queue has run.
    for (auto* queue : queues) queue->sync([] {});
  }
}

}  // namespace bt
