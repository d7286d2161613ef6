#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/Types.h"
#include "bluetooth/UUID.h"

namespace bt {

class Peripheral;
class Service;

// A characteristic of a remote peripheral, as this side has discovered it. The backend
// changes its value and notification state on the manager's queue, just before the callback
// that reports the change; read it there too.
class Characteristic {
 public:
  Characteristic(const std::shared_ptr<Service>& service, UUID uuid, std::uint32_t properties)
      : service_(service), uuid_(uuid), properties_(properties) {}

  const UUID& uuid() const { return uuid_; }
  std::uint32_t properties() const { return properties_; }
  // The service it belongs to; none once the service is gone.
  std::shared_ptr<Service> service() const { return service_.lock(); }
  std::string description() const { return "Characteristic " + uuid_.text(); }

  // The last value read or notified; absent until one arrived.
  std::optional<Bytes> value() const;
  bool isNotifying() const;

  // For backends.
  void setValue(Bytes value);
  void setNotifying(bool on);

 private:
  const std::weak_ptr<Service> service_;
  const UUID uuid_;
  const std::uint32_t properties_;
  mutable std::mutex mutex_;
  std::optional<Bytes> value_;
  bool isNotifying_ = false;
};

// A service of a remote peripheral. Its characteristic list is absent until they have been
// discovered, and may then be empty.
class Service {
 public:
  Service(const std::shared_ptr<Peripheral>& peripheral, UUID uuid)
      : peripheral_(peripheral), uuid_(uuid) {}

  const UUID& uuid() const { return uuid_; }
  std::shared_ptr<Peripheral> peripheral() const { return peripheral_.lock(); }
  std::string description() const { return "Service " + uuid_.text(); }

  std::optional<std::vector<std::shared_ptr<Characteristic>>> characteristics() const;

  // For backends.
  void setCharacteristics(std::vector<std::shared_ptr<Characteristic>> characteristics);

 private:
  const std::weak_ptr<Peripheral> peripheral_;
  const UUID uuid_;
  mutable std::mutex mutex_;
  std::optional<std::vector<std::shared_ptr<Characteristic>>> characteristics_;
};

}  // namespace bt
