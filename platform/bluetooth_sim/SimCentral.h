/*
 * Declares the simulated central manager, a handle that pairs the shared radio core with this
 * manager's own Central record in it. Both pointers are fixed at construction and kept alive by
 * the handle.
 */
#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "bluetooth/CentralManager.h"
#include "bluetooth_sim/SimRadioCore.h"

namespace bt::sim {

// The manager handed to the engine.
class SimCentral final : public CentralManager {
 public:
  using Core = SimRadio::Core;

  SimCentral(std::shared_ptr<Core> core, std::shared_ptr<Core::Central> central)
      : core_(std::move(core)), central_(std::move(central)) {}
  // Destruction closes the manager, and close does nothing if it has already been called.
  ~SimCentral() override { close(); }

  ManagerState state() const override;
  bool isScanning() const override;
  void scanForPeripherals(const std::optional<std::vector<UUID>>& services,
                          bool allowDuplicates) override;
  void stopScan() override;
  void connect(const std::shared_ptr<Peripheral>& peripheral) override;
  void cancelPeripheralConnection(const std::shared_ptr<Peripheral>& peripheral) override;
  void close() override;

 private:
  const std::shared_ptr<Core> core_;
  const std::shared_ptr<Core::Central> central_;
};

}  // namespace bt::sim
