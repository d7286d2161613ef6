#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bluetooth/Peripheral.h"
#include "bluetooth_sim/SimRadioCore.h"

namespace bt::sim {

// A device as one manager sees it.
class SimPeripheral final : public Peripheral, public std::enable_shared_from_this<SimPeripheral> {
 public:
  using Core = SimRadio::Core;

  SimPeripheral(std::weak_ptr<Core> core, std::weak_ptr<Core::Central> central, Identifier id)
      : core_(std::move(core)), central_(std::move(central)), id_(id) {}

  Identifier identifier() const override { return id_; }
  std::optional<std::string> name() const override;
  std::string description() const override;

  void setDelegate(PeripheralDelegate* delegate) override {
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
    services_.reset();
  }

  // Whether the service, or the characteristic, belongs to the current connection's objects.
  bool owns(const Service& service) const;
  bool owns(const Characteristic& characteristic) const;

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
  void withLink(RequestRecord&& record, bool current, F&& request);
  // A request the device answers, as withLink lets it: unless the answer is never to come,
  // `reply(core, central, link, answer)` runs on the manager's queue with the lock held once
  // the answer's delay has passed, and only while the link that took the request is still up;
  // what it returns is delivered.
  template <class F>
  void answerLater(RequestRecord record, bool current, F reply);
  // Logs a request about an object whose service is gone; nothing answers it.
  void recordStale(Request kind, const std::shared_ptr<Characteristic>& characteristic,
                   bool flag = false, Bytes value = {});

  static Core::Delivery call(std::shared_ptr<SimPeripheral> self,
                             std::function<void(PeripheralDelegate&, Peripheral&)> callback) {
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

}  // namespace bt::sim
