#pragma once

#include <memory>

#include "bluetooth/CentralManager.h"
#include "bluetooth/PeripheralManager.h"
#include "dispatch/SerialQueue.h"

namespace bt {

// Where the engine gets its Bluetooth managers from. The manager posts every callback of
// `delegate` to `queue`; both must outlive the manager's close().
class Radio {
 public:
  virtual ~Radio() = default;
  virtual std::shared_ptr<CentralManager> makeCentralManager(CentralManagerDelegate& delegate,
                                                             dispatch::SerialQueue& queue) = 0;
  virtual std::shared_ptr<PeripheralManager> makePeripheralManager(
      PeripheralManagerDelegate& delegate, dispatch::SerialQueue& queue) = 0;
};

}  // namespace bt
