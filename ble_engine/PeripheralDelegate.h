#pragma once

#include <string>

#include "EngineContext.h"
#include "FMScript.h"
#include "Status.h"

namespace ble {

// The peripheral role: the local profile, advertising and the requests of remote centrals.
class PeripheralDelegate {
 public:
  explicit PeripheralDelegate(EngineContext& context);

  Status startAdvertising(const std::string& options);
  Status stopAdvertising();
  TextResult get(const std::string& servID, const std::string& charID, const std::string& format);
  Status set(const std::string& servID, const std::string& charID, const std::string& value,
             const std::string& format);

 private:
  EngineContext& context_;
};

}  // namespace ble
