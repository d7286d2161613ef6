/*
 * Each Characteristic and Service accessor takes that object's own mutex and copies the value in
 * or out. A reader on another thread therefore gets a whole snapshot, never a byte string or list
 * being replaced under it.
 */
#include "bluetooth/Gatt.h"

namespace bt {

std::optional<Bytes> Characteristic::value() const {
  std::lock_guard lock(mutex_);
  return value_;
}

bool Characteristic::isNotifying() const {
  std::lock_guard lock(mutex_);
  return isNotifying_;
}

void Characteristic::setValue(Bytes value) {
  std::lock_guard lock(mutex_);
  value_ = std::move(value);
}

void Characteristic::setNotifying(bool on) {
  std::lock_guard lock(mutex_);
  isNotifying_ = on;
}

std::optional<std::vector<std::shared_ptr<Characteristic>>> Service::characteristics() const {
  std::lock_guard lock(mutex_);
  return characteristics_;
}

void Service::setCharacteristics(std::vector<std::shared_ptr<Characteristic>> characteristics) {
  std::lock_guard lock(mutex_);
  characteristics_ = std::move(characteristics);
}

}  // namespace bt
