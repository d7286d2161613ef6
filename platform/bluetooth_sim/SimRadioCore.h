#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "bluetooth/CentralManager.h"
#include "bluetooth_sim/SimRadio.h"
#include "bluetooth_sim/SimRadioDetail.h"
#include "dispatch/Clock.h"
#include "dispatch/SerialQueue.h"

namespace bt {

namespace sim {
class SimPeripheral;
}

// Everything the radio knows, behind one mutex. Engine-visible objects (peripherals,
// services, characteristics) are changed only in steps that run on the manager's queue.
class SimRadio::Core : public std::enable_shared_from_this<SimRadio::Core> {
 public:
  struct Device {
    VirtualPeripheral config;
    bool inRange = true;
    std::map<Request, std::deque<Answer>> answers{};
  };

  // One manager's view of one device.
  struct Link {
    enum class State { idle, connecting, connected };
    std::shared_ptr<sim::SimPeripheral> object;
    State state = State::idle;
    std::uint64_t epoch = 0;  // bumped when a link starts or ends; stale steps compare it
    bool connectScheduled = false;
    std::uint64_t advertEpoch = 0;
    bool reported = false;  // in the current scan
    std::set<sim::CharPath> subscribed;
    std::map<sim::CharPath, std::uint64_t> notifyEpochs;
  };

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

  Core(ManagerState initial, Records kept) : state(initial), records(kept) {}

  mutable std::mutex mutex;
  ManagerState state;
  const Records records;
  std::map<Identifier, Device> devices;
  std::vector<std::shared_ptr<Central>> centrals;
  std::vector<RequestRecord> log;

  // The rest expects the lock to be held.

  void schedule(const std::shared_ptr<Central>& central, dispatch::Time deadline, Step step) {
    if (!central->open) return;
    std::weak_ptr<Core> weak = weak_from_this();
    central->queue->asyncAfter(deadline, [weak, central, step = std::move(step)] {
      const auto core = weak.lock();
      if (!core) return;
      Delivery delivery;
      {
        std::lock_guard lock(core->mutex);
        if (!central->open) return;
        delivery = step(*core);
      }
      if (delivery) delivery();
    });
  }

  void scheduleAfter(const std::shared_ptr<Central>& central, double seconds, Step step) {
    schedule(central, dispatch::deadlineAfter(central->queue->clock().now(), seconds),
             std::move(step));
  }

  Link& linkFor(const std::shared_ptr<Central>& central, const Identifier& id);

  Device* device(const Identifier& id) {
    const auto it = devices.find(id);
    return it == devices.end() ? nullptr : &it->second;
  }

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
    auto& queued = device.answers[kind];
    if (queued.empty()) return Answer{};
    Answer next = std::move(queued.front());
    queued.pop_front();
    return next;
  }

  double delayOf(const Answer& answer, const Device& device) const {
    return answer.delay.value_or(device.config.latency);
  }

  void record(RequestRecord request) {
    if (records == Records::kept) log.push_back(std::move(request));
  }

  void startAdvertising(const std::shared_ptr<Central>& central, const Identifier& id);
  void advertiseAt(const std::shared_ptr<Central>& central, const Identifier& id,
                   std::uint64_t epoch, dispatch::Time deadline);
  void tryCompleteConnect(const std::shared_ptr<Central>& central, const Identifier& id);
  void endLink(Link& link);
  void startNotifying(const std::shared_ptr<Central>& central, const Identifier& id,
                      const std::shared_ptr<Characteristic>& characteristic, double interval);
  void notifyAt(const std::shared_ptr<Central>& central, const Identifier& id,
                const std::shared_ptr<Characteristic>& characteristic, const sim::CharPath& path,
                std::uint64_t linkEpoch, std::uint64_t notifyEpoch, dispatch::Time last,
                dispatch::Time period);
  static Delivery notification(const std::shared_ptr<sim::SimPeripheral>& object,
                               const std::shared_ptr<Characteristic>& characteristic);

  // A connected link whose epoch is still `epoch`; else none.
  Link* liveLink(const std::shared_ptr<Central>& central, const Identifier& id,
                 std::uint64_t epoch) {
    const auto it = central->links.find(id);
    if (it == central->links.end()) return nullptr;
    Link& link = it->second;
    if (link.state != Link::State::connected || link.epoch != epoch) return nullptr;
    return &link;
  }
};

}  // namespace bt
