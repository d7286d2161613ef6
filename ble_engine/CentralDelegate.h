#pragma once

#include <string>

#include "EngineContext.h"
#include "FMScript.h"
#include "Status.h"

namespace ble {

// The central role: scanning, connections, reads, writes and subscriptions.
class CentralDelegate {
 public:
  explicit CentralDelegate(EngineContext& context);

  Status startScan(const std::string& options, const ScriptBinder& scripts);
  Status stopScan();
  Status connect(const std::string& deviceID, const std::string& options, double timeout,
                 const ScriptBinder& scripts);
  Status disconnect(const std::string& deviceID);
  TextResult read(const std::string& deviceID, const std::string& servID, const std::string& charID,
                  const std::string& format, double timeout);
  Status write(const std::string& deviceID, const std::string& servID, const std::string& charID,
               const std::string& value, const std::string& format, double timeout);
  Status subscribe(const std::string& deviceID, const std::string& servID,
                   const std::string& charID, const std::string& script, const std::string& format,
                   double timeout, const ScriptBinder& scripts);

 private:
  EngineContext& context_;
};

}  // namespace ble
