#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "ble_api/Status.h"
#include "ble_engine/EngineContext.h"
#include "ble_engine/documents/LocalProfile.h"
#include "ble_engine/options/AdvertisingOptions.h"
#include "ble_engine/scripts/FMScript.h"
#include "bluetooth/PeripheralManager.h"
#include "dispatch/SerialQueue.h"

namespace ble {

// The key of a published characteristic: the service and characteristic UUID texts exactly as
// the profile document wrote them.
struct LocalCharKey {
  std::string servID;
  std::string charID;
  bool operator==(const LocalCharKey&) const = default;
};

struct LocalCharKeyHash {
  std::size_t operator()(const LocalCharKey& key) const;
};

// One published characteristic: its platform object (which holds the local value), the level
// a central needs to read or write it, and its event scripts.
struct LocalChar {
  std::shared_ptr<bt::MutableCharacteristic> characteristic;
  std::int64_t protectionLevel = 0;
  std::optional<FMScript> afterRead;
  std::optional<FMScript> afterWrite;
  std::optional<FMScript> afterSubscribe;
  std::optional<FMScript> afterUnsubscribe;
};

// A remote central that has read, written or subscribed.
struct CentralDevice {
  bt::RemoteCentral central;
  std::set<std::string> subscriptions{};  // characteristic UUID texts
  std::int64_t authorizationLevel = 0;
};

// The peripheral role: the local profile and its publication, advertising, the requests of
// remote centrals and the local values. All its state belongs to the serial queue
// "peripheral.queue": platform callbacks arrive there, and every operation runs as one
// synchronous step on it. Never call an operation from that queue.
class PeripheralDelegate final : private bt::PeripheralManagerDelegate {
 public:
  explicit PeripheralDelegate(EngineContext& context);
  ~PeripheralDelegate() override;
  PeripheralDelegate(const PeripheralDelegate&) = delete;
  PeripheralDelegate& operator=(const PeripheralDelegate&) = delete;

  // Replaces and publishes the local profile; event scripts bind to `scripts`' file.
  Status setProfile(const std::string& text, const ScriptBinder& scripts);
  std::optional<LocalProfile> profile();

  Status startAdvertising(const std::string& options);
  Status stopAdvertising();
  bool isAdvertising();

  TextResult get(const std::string& servID, const std::string& charID, const std::string& format);
  Status set(const std::string& servID, const std::string& charID, const std::string& value,
             const std::string& format);

  Status setAuthorizationLevel(const std::string& uuid, std::int64_t level);
  std::int64_t getAuthorizationLevel(const std::string& uuid);
  bool isKnown(const std::string& uuid);
  bool isSubscribed(const std::string& uuid);
  std::vector<std::string> getSubscribed();
  std::optional<std::set<std::string>> getSubscribedFor(const std::string& uuid);
  std::size_t subscribeCount();

 private:
  void peripheralManagerDidUpdateState() override;
  void didStartAdvertising(const std::optional<bt::Error>& error) override;
  void didReceiveRead(const std::shared_ptr<bt::AttRequest>& request) override;
  void didReceiveWrite(const std::vector<std::shared_ptr<bt::AttRequest>>& requests) override;
  void didSubscribe(const bt::RemoteCentral& central,
                    const std::shared_ptr<bt::MutableCharacteristic>& characteristic) override;
  void didUnsubscribe(const bt::RemoteCentral& central,
                      const std::shared_ptr<bt::MutableCharacteristic>& characteristic) override;

  // The steps below run on queue_.
  void publish(const LocalProfile& services, const ScriptBinder& scripts);
  void pushServices();
  void stopAdvertisingSession(std::uint64_t session);
  void dropStopTimer();
  const LocalChar* localCharFromID(const std::string& servID, const std::string& charID) const;
  const LocalChar* localCharFromRequest(const std::shared_ptr<bt::AttRequest>& request);
  CentralDevice& deviceFor(const bt::RemoteCentral& central);
  const LocalChar* localCharOf(const std::shared_ptr<bt::MutableCharacteristic>& characteristic);

  EngineContext& context_;
  std::shared_ptr<bt::PeripheralManager> peripheral_;
  std::unordered_map<LocalCharKey, LocalChar, LocalCharKeyHash> chars_;
  std::vector<std::shared_ptr<bt::MutableService>> services_;  // as last published
  bool shouldAdvertise_ = false;
  std::uint64_t advertisingSession_ = 0;
  std::optional<std::uint64_t> stopTimer_;  // the running advertising's stop timer, on queue_
  bt::AdvertisementData advertisement_;  // of the advertising that is on
  std::optional<LocalProfile> profile_;
  std::map<std::string, CentralDevice> devices_;
  // Last: its thread ends, and with it every step, before the state above goes.
  dispatch::SerialQueue queue_;
};

}  // namespace ble
