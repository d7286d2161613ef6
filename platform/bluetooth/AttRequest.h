#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "bluetooth/LocalGatt.h"
#include "bluetooth/RemoteCentral.h"
#include "bluetooth/Types.h"

namespace bt {

// The result of an attribute request, numbered as the attribute protocol numbers its errors.
enum class AttResult : std::uint8_t {
  success = 0x00,
  requestNotSupported = 0x06,
  invalidOffset = 0x07,
  attributeNotFound = 0x0A,
  invalidAttributeValueLength = 0x0D,
};

// One read or write of a remote central on a local characteristic. The peripheral manager's
// delegate answers it with PeripheralManager::respond; for a read, the value set before the
// answer is what the central receives.
class AttRequest {
 public:
  AttRequest(RemoteCentral central, std::shared_ptr<MutableCharacteristic> characteristic,
             std::size_t offset, std::optional<Bytes> value)
      : central_(central),
        characteristic_(std::move(characteristic)),
        offset_(offset),
        value_(std::move(value)) {}

  const RemoteCentral& central() const { return central_; }
  const std::shared_ptr<MutableCharacteristic>& characteristic() const { return characteristic_; }
  std::size_t offset() const { return offset_; }

  // A write's bytes (absent when the request carries none); a read's answer.
  std::optional<Bytes> value() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void setValue(std::optional<Bytes> value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

 private:
  const RemoteCentral central_;
  const std::shared_ptr<MutableCharacteristic> characteristic_;
  const std::size_t offset_;
  mutable std::mutex mutex_;
  std::optional<Bytes> value_;
};

}  // namespace bt
