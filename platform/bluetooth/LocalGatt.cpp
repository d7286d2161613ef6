/*
 * Keeps the state of locally published characteristics and services behind per-object mutexes,
 * with getters returning copies. MutableService::setCharacteristics links each characteristic back
 * to the service before storing the list. The back link is a weak_ptr, so a characteristic does
 * not keep its service alive.
 */
#include "bluetooth/LocalGatt.h"

namespace bt {

std::optional<Bytes> MutableCharacteristic::value() const {
  std::lock_guard lock(mutex_);
  return value_;
}

void MutableCharacteristic::setValue(std::optional<Bytes> value) {
  std::lock_guard lock(mutex_);
  value_ = std::move(value);
}

std::shared_ptr<MutableService> MutableCharacteristic::service() const {
  std::lock_guard lock(mutex_);
  return service_.lock();
}

void MutableCharacteristic::attachTo(const std::shared_ptr<MutableService>& service) {
  std::lock_guard lock(mutex_);
  service_ = service;
}

std::vector<std::shared_ptr<MutableCharacteristic>> MutableService::characteristics() const {
  std::lock_guard lock(mutex_);
  return characteristics_;
}

void MutableService::setCharacteristics(
    std::vector<std::shared_ptr<MutableCharacteristic>> characteristics) {
  // shared_from_this requires the service to be owned by a shared_ptr already. The links are made
  // before this service's lock is taken, so the two mutexes are never held together.
  for (const auto& characteristic : characteristics) characteristic->attachTo(shared_from_this());
  std::lock_guard lock(mutex_);
  characteristics_ = std::move(characteristics);
}

}  // namespace bt
