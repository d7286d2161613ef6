#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/Gatt.h"
#include "bluetooth/Types.h"
#include "bluetooth/UUID.h"

namespace bt {

class Peripheral;

// What a peripheral reports back. Every callback arrives on the queue of the central manager
// that found the peripheral, never inside the call that asked for it.
class PeripheralDelegate {
 public:
  virtual ~PeripheralDelegate() = default;
  virtual void didDiscoverServices(Peripheral& peripheral, const std::optional<Error>& error) = 0;
  virtual void didDiscoverCharacteristics(Peripheral& peripheral, Service& service,
                                          const std::optional<Error>& error) = 0;
  // The answer to a read, and every notification.
  virtual void didUpdateValue(Peripheral& peripheral, Characteristic& characteristic,
                              const std::optional<Error>& error) = 0;
  virtual void didWriteValue(Peripheral& peripheral, Characteristic& characteristic,
                             const std::optional<Error>& error) = 0;
  virtual void didUpdateNotificationState(Peripheral& peripheral, Characteristic& characteristic,
                                          const std::optional<Error>& error) = 0;
};

// A remote peripheral as a central manager sees it. One manager hands out one object per
// device, so the object's address is its identity.
//
// Notes for implementers:
// - Every request answers through the delegate, posted to the manager's queue.
// - `services()` is absent until services have been discovered; then it may be empty. The
//   same holds for each service's characteristics.
// - Requests on a peripheral that is not connected are dropped without an answer.
class Peripheral {
 public:
  virtual ~Peripheral() = default;

  virtual Identifier identifier() const = 0;
  // The device's own name, if known.
  virtual std::optional<std::string> name() const = 0;
  virtual std::string description() const = 0;

  // The delegate is not owned; it must outlive the manager's queue.
  virtual void setDelegate(PeripheralDelegate* delegate) = 0;

  virtual std::optional<std::vector<std::shared_ptr<Service>>> services() const = 0;

  // All services, all characteristics: no filters.
  virtual void discoverServices() = 0;
  virtual void discoverCharacteristics(const std::shared_ptr<Service>& service) = 0;
  virtual void readValue(const std::shared_ptr<Characteristic>& characteristic) = 0;
  virtual void writeValue(const Bytes& value, const std::shared_ptr<Characteristic>& characteristic,
                          WriteType type) = 0;
  virtual std::size_t maximumWriteValueLength(WriteType type) const = 0;
  virtual void setNotifyValue(bool enabled,
                              const std::shared_ptr<Characteristic>& characteristic) = 0;
};

}  // namespace bt
