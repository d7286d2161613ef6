#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ble_api/Status.h"
#include "ble_engine/EngineContext.h"
#include "ble_engine/central/CharKey.h"
#include "ble_engine/central/Connection.h"
#include "ble_engine/central/Discovery.h"
#include "ble_engine/central/OperationSlot.h"
#include "ble_engine/documents/RemoteProfileJSON.h"
#include "ble_engine/options/ConnectionOptions.h"
#include "ble_engine/options/ScanOptions.h"
#include "ble_engine/scripts/FMScript.h"
#include "bluetooth/CentralManager.h"
#include "bluetooth/Peripheral.h"
#include "dispatch/SerialQueue.h"

namespace ble {

// The central role: scanning, connections, reads, writes and subscriptions. Its state
// belongs to the serial queue "central.queue": the radio posts its callbacks there, and the
// operations and queries below do their work there synchronously, so they must not be
// called from that queue.
class CentralDelegate final : public bt::CentralManagerDelegate, public bt::PeripheralDelegate {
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
  // Ends the blocking operation of each kind that is waiting, and every later one, at once
  // with -100: for an engine whose callers are going away.
  void cancelPendingRequests();

  // Queries.
  bool isPowered();
  bool isScanning();
  std::string getBluetoothStatusString();
  // Both of the above in one visit to the queue: each visit wakes the queue's thread, and the
  // status document is asked for often.
  std::pair<std::string, bool> getBluetoothStatusAndScanning();
  // The name of a discovered device (absent when it advertised none); -11 for an ID that no
  // scan found. Names are not resolved here.
  Result<std::optional<std::string>, Status> getDeviceName(const std::string& UUID);
  // The device ID a name stands for, or the duplicate marker; -11 for an unknown name.
  TextResult getUUID(const std::string& deviceName);
  bool isDiscovered(const std::string& deviceID);
  // The discovered devices that are not obsolete; -14 "No scan data" before the first scan.
  Result<DiscoveryMap, Status> getDiscoveries();

  // Connections. Each runs on the queue and may be called from any other thread.
  std::map<std::string, Connection> getConnectedDevices();
  // Whether the device ID, or the device a name stands for, is connected. Records nothing.
  bool isConnected(const std::string& deviceID);
  // The services and characteristics discovered so far on a connected device; -30 when it is
  // not connected.
  Result<std::vector<ServiceJSON>, Status> getRemoteProfile(const std::string& deviceID);

  // The discovered peripheral for a device ID or name. Call it on the queue only.
  Result<std::shared_ptr<bt::Peripheral>, Status> findDevice(const std::string& deviceID);

  // The role's queue, for work that belongs to it (and for tests that wait for it).
  dispatch::SerialQueue& queue() { return queue_; }

  // The connected peripheral for a device ID or name (-12, -30), and a characteristic that
  // discovery stored for it (-13). Call them on the queue only.
  Result<std::shared_ptr<bt::Peripheral>, Status> findConnectedPeripheral(
      const std::string& deviceID);
  Result<std::shared_ptr<bt::Characteristic>, Status> findCharacteristic(
      const std::string& deviceID, const std::string& servID, const std::string& charID);

  // Radio callbacks, on the queue.
  void centralManagerDidUpdateState() override;
  void didDiscover(const std::shared_ptr<bt::Peripheral>& peripheral,
                   const bt::AdvertisementData& advertisementData, double rssi) override;
  void didConnect(const std::shared_ptr<bt::Peripheral>& peripheral) override;
  void didFailToConnect(const std::shared_ptr<bt::Peripheral>& peripheral,
                        const std::optional<bt::Error>& error) override;
  void didDisconnect(const std::shared_ptr<bt::Peripheral>& peripheral,
                     const std::optional<bt::Error>& error) override;
  void didDiscoverServices(bt::Peripheral& peripheral,
                           const std::optional<bt::Error>& error) override;
  void didDiscoverCharacteristics(bt::Peripheral& peripheral, bt::Service& service,
                                  const std::optional<bt::Error>& error) override;
  void didUpdateValue(bt::Peripheral& peripheral, bt::Characteristic& characteristic,
                      const std::optional<bt::Error>& error) override;
  void didWriteValue(bt::Peripheral& peripheral, bt::Characteristic& characteristic,
                     const std::optional<bt::Error>& error) override;
  void didUpdateNotificationState(bt::Peripheral& peripheral, bt::Characteristic& characteristic,
                                  const std::optional<bt::Error>& error) override;

 private:
  std::string bluetoothStatusOnQueue() const;
  // A pending request awaits the completion of one object: a peripheral for connect, a
  // characteristic for the others. Only its address is compared.
  using Slot = OperationSlot<const void*, bt::Error>;

  // What a write or a subscription goes to, once its checks have passed.
  struct GattTarget {
    std::shared_ptr<bt::Peripheral> peripheral;
    std::shared_ptr<bt::Characteristic> characteristic;
  };
  Result<GattTarget, Status> findWriteTarget(const std::string& deviceID, const std::string& servID,
                                             const std::string& charID, std::size_t length,
                                             double timeout);
  // Finds the characteristic and sets or removes its notification script.
  Result<GattTarget, Status> prepareSubscription(
      const std::string& deviceID, const std::string& servID, const std::string& charID,
      const std::string& script, const std::string& format, const ScriptBinder& scripts);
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
  std::optional<std::uint64_t> stopTimer_;  // the running scan's stop timer, on queue_
  std::map<std::string, Connection> connections_;  // device ID -> connection
  std::map<CharKey, std::shared_ptr<bt::Characteristic>> chars_;
  std::map<CharKey, FMScript> notifyScripts_;
  ConnectionOptions connOptions_;  // of the connect issued last
  // One slot per kind of blocking operation.
  Slot connSlot_{context_.clock};
  Slot readSlot_{context_.clock};
  Slot writeSlot_{context_.clock};
  Slot subscribeSlot_{context_.clock};

  dispatch::SerialQueue queue_;  // last: its thread starts after the state exists
};

}  // namespace ble
