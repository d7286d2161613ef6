#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "bluetooth/Types.h"
#include "bluetooth/UUID.h"

namespace bt {

// Attribute permission bits of a local characteristic, numbered as the radio numbers them.
namespace permission {
inline constexpr std::uint32_t kReadable = 0x01;
inline constexpr std::uint32_t kWriteable = 0x02;
inline constexpr std::uint32_t kReadEncryptionRequired = 0x04;
inline constexpr std::uint32_t kWriteEncryptionRequired = 0x08;
}  // namespace permission

class MutableService;

// A characteristic that the local peripheral publishes. Its value is the local value that
// the owner of the profile serves; the owner reads and writes it.
class MutableCharacteristic {
 public:
  MutableCharacteristic(UUID uuid, std::uint32_t properties, std::uint32_t permissions)
      : uuid_(uuid), properties_(properties), permissions_(permissions) {}

  const UUID& uuid() const { return uuid_; }
  std::uint32_t properties() const { return properties_; }
  std::uint32_t permissions() const { return permissions_; }

  // Absent until a value has been set.
  std::optional<Bytes> value() const;
  void setValue(std::optional<Bytes> value);

  // The service it belongs to; none when it belongs to none (or that service is gone).
  std::shared_ptr<MutableService> service() const;
  // For MutableService and backends.
  void attachTo(const std::shared_ptr<MutableService>& service);

 private:
  const UUID uuid_;
  const std::uint32_t properties_;
  const std::uint32_t permissions_;
  mutable std::mutex mutex_;
  std::optional<Bytes> value_;
  std::weak_ptr<MutableService> service_;
};

// A service that the local peripheral publishes.
class MutableService : public std::enable_shared_from_this<MutableService> {
 public:
  MutableService(UUID uuid, bool primary) : uuid_(uuid), primary_(primary) {}

  const UUID& uuid() const { return uuid_; }
  bool isPrimary() const { return primary_; }

  std::vector<std::shared_ptr<MutableCharacteristic>> characteristics() const;
  // Replaces the list and makes this service the parent of each characteristic.
  void setCharacteristics(std::vector<std::shared_ptr<MutableCharacteristic>> characteristics);

 private:
  const UUID uuid_;
  const bool primary_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<MutableCharacteristic>> characteristics_;
};

}  // namespace bt
