#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/CentralManager.h"
#include "bluetooth/ManagerState.h"
#include "bluetooth/Radio.h"
#include "bluetooth_sim/SimRemoteCentrals.h"
#include "bluetooth/Types.h"
#include "bluetooth/UUID.h"

namespace bt {

// A characteristic in a simulated device's GATT table.
struct VirtualCharacteristic {
  UUID uuid;
  std::uint32_t properties = 0;  // property:: bits
  Bytes value{};
  // While a central is subscribed, the device notifies this often (seconds), adding one to
  // the value's last byte each time.
  std::optional<double> notifyInterval{};
};

struct VirtualService {
  UUID uuid;
  std::vector<VirtualCharacteristic> characteristics{};
};

// A simulated remote device: what it advertises and what it serves.
struct VirtualPeripheral {
  Identifier id;
  std::optional<std::string> name{};  // its own name, which a central may know besides adverts
  double rssi = -60;
  AdvertisementData advertisement{};
  double advertiseInterval = 0.1;  // seconds between advertisements while a scan runs
  double latency = 0.005;          // seconds before each answer, unless an answer says otherwise
  std::vector<VirtualService> services{};
  std::size_t maxWriteWithResponse = 512;
  std::size_t maxWriteWithoutResponse = 182;
};

// What a manager or a peripheral object asked the radio for.
enum class Request {
  scan,
  stopScan,
  connect,
  cancelConnection,
  discoverServices,
  discoverCharacteristics,
  read,
  write,
  setNotify,
};

struct RequestRecord {
  Request kind;
  std::optional<Identifier> device{};
  std::optional<UUID> service{};
  std::optional<UUID> characteristic{};
  std::optional<std::vector<UUID>> serviceFilter{};  // scan
  bool flag = false;  // scan: duplicates allowed; write: with response; setNotify: on
  Bytes value{};      // write
};

// How a simulated device answers one request.
struct Answer {
  enum class Outcome { succeed, fail, never };
  Outcome outcome = Outcome::succeed;
  std::optional<double> delay{};  // seconds on the manager's clock; absent: the device's latency
  Error error{};                  // for fail

  static Answer after(double seconds) { return {Outcome::succeed, seconds, {}}; }
  static Answer failure(Error error, std::optional<double> delay = std::nullopt) {
    return {Outcome::fail, delay, std::move(error)};
  }
  static Answer never() { return {Outcome::never, std::nullopt, {}}; }
};

// The radio of this build: a scriptable stand-in for the Bluetooth hardware and its devices.
// Tests (or a world file) add devices; the engine's managers see them advertise, connect,
// and answer. All delays run on the clock of the manager's queue, so a ManualClock drives
// them. Thread-safe; callbacks are always posted to the manager's queue.
//
// Default behaviour: a device advertises while the radio is powered on, it is in range and
// a scan runs; it accepts connections when it does not advertise a connectable flag of 0
// and is in range (a connect waits until then); GATT requests succeed after the device's
// latency when the property allows them, and writes are stored and read back.
class SimRadio final : public Radio {
 public:
  explicit SimRadio(ManagerState state = ManagerState::poweredOn,
                    Records records = Records::kept);
  ~SimRadio() override;
  SimRadio(const SimRadio&) = delete;
  SimRadio& operator=(const SimRadio&) = delete;

  std::shared_ptr<PeripheralManager> makePeripheralManager(PeripheralManagerDelegate& delegate,
                                                           dispatch::SerialQueue& queue) override;
  // The remote centrals around the local peripheral, and what it published and answered.
  SimRemoteCentrals& remoteCentrals() { return remoteCentrals_; }

  std::shared_ptr<CentralManager> makeCentralManager(CentralManagerDelegate& delegate,
                                                     dispatch::SerialQueue& queue) override;

  ManagerState state() const;
  // Leaving the powered-on state ends scans and drops links without callbacks, and takes
  // down the local peripheral's services, advertising and subscriptions.
  void setState(ManagerState state);

  // Adds the device, or replaces the one with the same identifier.
  void addPeripheral(VirtualPeripheral peripheral);
  // Out of range (false): no advertisements, connects wait. Back in range resumes both.
  void setInRange(const Identifier& id, bool inRange);
  void setRSSI(const Identifier& id, double rssi);
  void setAdvertisement(const Identifier& id, AdvertisementData advertisement);

  // The next request of `kind` to the device is answered as given; answers queue up.
  void answerNext(const Identifier& id, Request kind, Answer answer);
  // The device sends a notification to every central subscribed to the characteristic.
  void pushNotification(const Identifier& id, const UUID& service, const UUID& characteristic,
                        const Bytes& value);
  // The device drops every link it has; connected centrals hear of it.
  void dropLink(const Identifier& id, const std::optional<Error>& error = std::nullopt);

  // The device's GATT table value, if it has that characteristic.
  std::optional<Bytes> value(const Identifier& id, const UUID& service,
                             const UUID& characteristic) const;
  bool isConnected(const Identifier& id) const;
  bool isSubscribed(const Identifier& id, const UUID& service, const UUID& characteristic) const;

  // What the managers and peripheral objects asked for; empty unless the radio keeps records.
  std::vector<RequestRecord> requests() const;
  std::vector<RequestRecord> requests(Request kind) const;
  void clearRequests();

  class Core;

 private:
  std::shared_ptr<Core> core_;
  SimRemoteCentrals remoteCentrals_;  // shares the power state: setState changes both
};

}  // namespace bt
