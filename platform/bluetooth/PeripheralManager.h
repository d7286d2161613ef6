#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "bluetooth/AttRequest.h"
#include "bluetooth/LocalGatt.h"
#include "bluetooth/ManagerState.h"
#include "bluetooth/RemoteCentral.h"
#include "bluetooth/Types.h"

namespace bt {

// What a peripheral manager reports. Every callback arrives on the manager's queue, never
// inside the call that caused it.
class PeripheralManagerDelegate {
 public:
  virtual ~PeripheralManagerDelegate() = default;
  // The manager's state() changed; the first call reports the initial state.
  virtual void peripheralManagerDidUpdateState() = 0;
  // The outcome of a startAdvertising request.
  virtual void didStartAdvertising(const std::optional<Error>& error) = 0;
  // Answer each request with PeripheralManager::respond.
  virtual void didReceiveRead(const std::shared_ptr<AttRequest>& request) = 0;
  virtual void didReceiveWrite(const std::vector<std::shared_ptr<AttRequest>>& requests) = 0;
  virtual void didSubscribe(const RemoteCentral& central,
                            const std::shared_ptr<MutableCharacteristic>& characteristic) = 0;
  virtual void didUnsubscribe(const RemoteCentral& central,
                              const std::shared_ptr<MutableCharacteristic>& characteristic) = 0;
};

// The local peripheral: publishes services, advertises, and answers remote centrals.
//
// Notes for implementers:
// - state() is unknown until the first peripheralManagerDidUpdateState has been delivered.
// - Publishing and advertising need the powered-on state; addService in any other state is
//   ignored, and leaving the powered-on state removes every published service, ends
//   advertising and every subscription.
// - A subscription reaches the delegate only for a published characteristic that notifies.
// - updateValue sends to the listed centrals that are subscribed to the characteristic; an
//   empty list sends to nobody. It answers whether the value was taken.
// - close() ends all callbacks. Call it before the delegate goes away, then let the queue
//   run what was already posted.
class PeripheralManager {
 public:
  virtual ~PeripheralManager() = default;

  virtual ManagerState state() const = 0;
  virtual bool isAdvertising() const = 0;
  virtual void addService(const std::shared_ptr<MutableService>& service) = 0;
  virtual void removeAllServices() = 0;
  virtual void startAdvertising(const AdvertisementData& advertisementData) = 0;
  virtual void stopAdvertising() = 0;
  virtual void respond(const std::shared_ptr<AttRequest>& request, AttResult result) = 0;
  virtual bool updateValue(const Bytes& value,
                           const std::shared_ptr<MutableCharacteristic>& characteristic,
                           const std::vector<RemoteCentral>& centrals) = 0;
  virtual void close() = 0;
};

}  // namespace bt
