#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "bluetooth/AttRequest.h"
#include "bluetooth/ManagerState.h"
#include "bluetooth/PeripheralManager.h"
#include "bluetooth/RemoteCentral.h"
#include "bluetooth/Types.h"
#include "bluetooth/UUID.h"
#include "dispatch/SerialQueue.h"

namespace bt {

// Whether a simulated radio keeps what it was asked and what it answered (requests(),
// answers(), inbox()) for tests to read. The production radio keeps none: nobody reads them
// there, and they would grow with every request for as long as the process runs.
enum class Records { kept, dropped };

// A simulated remote central near the local peripheral.
struct VirtualCentral {
  Identifier id;
  std::size_t maxUpdateLength = 182;
};

// One write of a batch a virtual central sends; `value` absent models a request without one.
struct CentralWrite {
  UUID service;
  UUID characteristic;
  std::optional<Bytes> value;
  std::size_t offset = 0;
};

// Something a virtual central does on its own, `afterMs` after the local peripheral first
// starts advertising (world files).
struct CentralAction {
  enum class Kind { read, write, subscribe, unsubscribe, disconnect };
  double afterMs = 0;
  Kind kind = Kind::read;
  std::optional<UUID> service{};
  std::optional<UUID> characteristic{};
  std::optional<Bytes> value{};
  std::size_t offset = 0;
};

// How the local peripheral answered one read or write.
struct AttAnswer {
  enum class Kind { read, write };
  Identifier central;
  Kind kind;
  std::optional<UUID> service;  // absent when the request named no published service
  UUID characteristic;
  std::size_t offset;
  AttResult result;
  Bytes value;  // a read's answer; a write's bytes
};

// A value that reached a virtual central through a notification.
struct Notification {
  UUID service;
  UUID characteristic;
  Bytes value;
  bool operator==(const Notification&) const = default;
};

// A service as the local peripheral published it.
struct PublishedCharacteristic {
  UUID uuid;
  std::uint32_t properties;
  std::uint32_t permissions;
};
struct PublishedService {
  UUID uuid;
  bool primary;
  std::vector<PublishedCharacteristic> characteristics;
};

// What a peripheral manager asked the radio for.
struct PeripheralRecord {
  enum class Kind { addService, removeAllServices, startAdvertising, stopAdvertising, updateValue };
  Kind kind;
  std::optional<UUID> service{};         // addService, updateValue
  std::optional<UUID> characteristic{};  // updateValue
  AdvertisementData advertisement{};     // startAdvertising
  Bytes value{};                         // updateValue
  std::vector<Identifier> recipients{};  // updateValue: as listed
  std::vector<Identifier> delivered{};   // updateValue: those that received it
  bool accepted = true;                  // false: refused (not powered on)
};

// The local-peripheral half of the simulated radio: the peripheral managers the engine makes,
// and the virtual remote centrals that read, write and subscribe to what they publish.
// Virtual centrals talk to the newest open manager; their requests reach its delegate on the
// manager's queue, and only while the radio is powered on. Thread-safe.
class SimRemoteCentrals {
 public:
  explicit SimRemoteCentrals(ManagerState state = ManagerState::poweredOn,
                             Records records = Records::kept);
  ~SimRemoteCentrals();
  SimRemoteCentrals(const SimRemoteCentrals&) = delete;
  SimRemoteCentrals& operator=(const SimRemoteCentrals&) = delete;

  std::shared_ptr<PeripheralManager> makePeripheralManager(PeripheralManagerDelegate& delegate,
                                                           dispatch::SerialQueue& queue);

  ManagerState state() const;
  // Leaving the powered-on state unpublishes every service, ends advertising and drops every
  // subscription (without unsubscribe calls, as a lost link does). A SimRadio calls it from
  // its own setState, so that the radio has one power state.
  void setState(ManagerState state);

  // Adds the central, or replaces its settings. Centrals not added act with the defaults.
  void addCentral(VirtualCentral central);
  // Actions the central takes once a local peripheral first advertises.
  void addActions(const Identifier& central, std::vector<CentralAction> actions);

  void read(const Identifier& central, const UUID& service, const UUID& characteristic,
            std::size_t offset = 0);
  void write(const Identifier& central, const std::vector<CentralWrite>& batch);
  void subscribe(const Identifier& central, const UUID& service, const UUID& characteristic);
  void unsubscribe(const Identifier& central, const UUID& service, const UUID& characteristic);
  // Ends the central's link: each of its subscriptions ends with an unsubscribe call.
  void disconnect(const Identifier& central);

  // The next start of advertising fails with `error`.
  void failNextAdvertisingStart(Error error);

  // The records below stay empty unless the radio keeps them.
  std::vector<Notification> inbox(const Identifier& central) const;
  std::vector<AttAnswer> answers() const;
  // Waits until at least `count` answers have been given, or the time is up.
  bool waitForAnswers(std::size_t count, std::chrono::milliseconds timeout) const;
  std::vector<PublishedService> publishedServices() const;
  bool isAdvertising() const;
  std::optional<AdvertisementData> advertisement() const;
  std::vector<PeripheralRecord> requests() const;

  // Waits until every open manager's queue has run what was posted to it so far, and what
  // that posted in turn. Never call it from one of those queues.
  void settle();

  class Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace bt
