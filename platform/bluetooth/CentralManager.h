#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "bluetooth/ManagerState.h"
#include "bluetooth/Peripheral.h"
#include "bluetooth/Types.h"
#include "bluetooth/UUID.h"

namespace bt {

// What a central manager reports. Every callback arrives on the manager's queue, never inside
// the call that caused it.
class CentralManagerDelegate {
 public:
  virtual ~CentralManagerDelegate() = default;
  // The manager's state() changed; the first call reports the initial state.
  virtual void centralManagerDidUpdateState() = 0;
  virtual void didDiscover(const std::shared_ptr<Peripheral>& peripheral,
                           const AdvertisementData& advertisementData, double rssi) = 0;
  virtual void didConnect(const std::shared_ptr<Peripheral>& peripheral) = 0;
  virtual void didFailToConnect(const std::shared_ptr<Peripheral>& peripheral,
                                const std::optional<Error>& error) = 0;
  virtual void didDisconnect(const std::shared_ptr<Peripheral>& peripheral,
                             const std::optional<Error>& error) = 0;
};

// The central side of a radio: scans, connects and disconnects peripherals.
//
// Notes for implementers:
// - state() is unknown until the first centralManagerDidUpdateState has been delivered.
// - Scanning needs the powered-on state; requests made in any other state are ignored, and
//   leaving the powered-on state ends a scan.
// - A scan reports each peripheral once unless duplicates are allowed. A service filter
//   passes peripherals that advertise at least one of the listed services.
// - connect() does not time out: it completes when the device can be reached, or never.
// - close() ends all callbacks. Call it before the delegate goes away, then let the queue
//   run what was already posted.
class CentralManager {
 public:
  virtual ~CentralManager() = default;

  virtual ManagerState state() const = 0;
  virtual bool isScanning() const = 0;
  // `services` absent (or empty): every peripheral.
  virtual void scanForPeripherals(const std::optional<std::vector<UUID>>& services,
                                  bool allowDuplicates) = 0;
  virtual void stopScan() = 0;
  virtual void connect(const std::shared_ptr<Peripheral>& peripheral) = 0;
  virtual void cancelPeripheralConnection(const std::shared_ptr<Peripheral>& peripheral) = 0;
  virtual void close() = 0;
};

}  // namespace bt
