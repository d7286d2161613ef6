#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Discovery.h"
#include "EngineContext.h"
#include "FMScript.h"
#include "ScanOptions.h"
#include "Status.h"
#include "bluetooth/CentralManager.h"
#include "dispatch/SerialQueue.h"

namespace ble {

// The central role: scanning, connections, reads, writes and subscriptions. Its state
// belongs to the serial queue "central.queue": the radio posts its callbacks there, and the
// operations and queries below do their work there synchronously, so they must not be
// called from that queue.
class CentralDelegate final : public bt::CentralManagerDelegate {
 public:
  // The name that stands for no device once several devices advertised it.
  static constexpr const char* kDuplicateMarker = "--DUPLICATE--";

  explicit CentralDelegate(EngineContext& context);
  ~CentralDelegate() override;
  CentralDelegate(const CentralDelegate&) = delete;
  CentralDelegate& operator=(const CentralDelegate&) = delete;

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

  // Queries.
  bool isPowered();
  bool isScanning();
  std::string getBluetoothStatusString();
  // The name of a discovered device (absent when it advertised none); -11 for an ID that no
  // scan found. Names are not resolved here.
  Result<std::optional<std::string>, Status> getDeviceName(const std::string& UUID);
  // The device ID a name stands for, or the duplicate marker; -11 for an unknown name.
  TextResult getUUID(const std::string& deviceName);
  bool isDiscovered(const std::string& deviceID);
  // The discovered devices that are not obsolete; -14 "No scan data" before the first scan.
  Result<DiscoveryMap, Status> getDiscoveries();

  // The discovered peripheral for a device ID or name. Call it on the queue only.
  Result<std::shared_ptr<bt::Peripheral>, Status> findDevice(const std::string& deviceID);

  // The role's queue, for work that belongs to it (and for tests that wait for it).
  dispatch::SerialQueue& queue() { return queue_; }

  // Radio callbacks, on the queue.
  void centralManagerDidUpdateState() override;
  void didDiscover(const std::shared_ptr<bt::Peripheral>& peripheral,
                   const bt::AdvertisementData& advertisementData, double rssi) override;
  void didConnect(const std::shared_ptr<bt::Peripheral>& peripheral) override;
  void didFailToConnect(const std::shared_ptr<bt::Peripheral>& peripheral,
                        const std::optional<bt::Error>& error) override;
  void didDisconnect(const std::shared_ptr<bt::Peripheral>& peripheral,
                     const std::optional<bt::Error>& error) override;

 private:
  // The device ID a text stands for: the name table's entry for it, else the text itself.
  const std::string& resolve(const std::string& deviceID) const;
  void log(std::string_view line) { context_.out.line(line); }
  void recordName(const std::string& name, const std::string& deviceID);
  bool isObsolete(const Discovery& discovery, dispatch::Time now) const;

  EngineContext& context_;

  // Owned by the queue from here on.
  std::shared_ptr<bt::CentralManager> central_;
  DiscoveryMap devices_;
  std::map<std::string, std::string> aliases_;  // device name -> device ID or the marker
  bool shouldScan_ = false;
  bool neverScanned_ = true;
  ScanOptions scanOptions_;
  std::uint64_t scanNumber_ = 0;  // counts successful starts; a stop timer knows its scan

  dispatch::SerialQueue queue_;  // last: its thread starts after the state exists
};

}  // namespace ble
