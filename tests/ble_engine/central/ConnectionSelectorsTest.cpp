// The selectors that ask the central role about its connections.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "CentralFixture.h"
#include "ble_engine/documents/RemoteProfileJSON.h"

namespace central_testing {
namespace {

using nlohmann::json;

// Starts from two discovered peripherals, Thermo and Twin, neither of them connected.
class ConnectionSelectorsTest : public CentralFixture {
 protected:
  ConnectionSelectorsTest() {
    radio().addPeripheral(thermo());
    radio().addPeripheral(thermo(kTwin, "Twin"));
    discoverDevices();
  }

  // Selectors answer with text only, so success or failure is read back from the plugin's last
  // error code and message.
  Outcome last() {
    return Outcome{engine.plugin.getLastError(), engine.plugin.getLastErrorMessage()};
  }
};

TEST_F(ConnectionSelectorsTest, ConnectionsAndRemoteProfiles) {
  // With no connections the list is empty text, not the "?" that failed selectors return.
  EXPECT_EQ(engine.plugin.get("connections"), "");
  EXPECT_EQ(engine.plugin.get("remoteprofile", "Thermo"), "?");
  EXPECT_EQ(last(), (Outcome{-30, "Device is not connected"}));
  connectAndDiscover("Twin");
  connectAndDiscover("Thermo");
  // Connected IDs are joined by carriage returns. Thermo comes first although Twin connected
  // first.
  EXPECT_EQ(engine.plugin.get("connections"), std::string(kThermoID) + "\r" + kTwinID);
  EXPECT_EQ(last(), (Outcome{0, "No error"}));
  const std::string document = engine.plugin.get("remoteprofile", "Thermo");
  EXPECT_EQ(last(), (Outcome{0, "No error"}));
  // The selector returns the same text the profile writer makes from the central's own profile.
  EXPECT_EQ(document, ble::remoteProfileDocument(central().getRemoteProfile(kThermoID).value()));
  EXPECT_EQ(json::parse(document)[0]["UUID"], "180D");
}

TEST_F(ConnectionSelectorsTest, RelationshipsOfAConnectedDevice) {
  connectAndDiscover("Thermo");
  EXPECT_EQ(json::parse(engine.plugin.get("status", "Thermo"))["relationship"],
            "connectedPeripheral");
  EXPECT_EQ(json::parse(engine.plugin.get("status", kTwinID))["relationship"],
            "discoveredPeripheral");
  // The same device, subscribed as a central to the local peripheral, reports as that.
  engine.plugin.set(
      "localprofile",
      R"([{"UUID":"180D","characteristics":[{"UUID":"2A37","properties":"notify"}]}])", "F");
  ASSERT_EQ(last().code, 0);
  radio().remoteCentrals().subscribe(kThermo, kHeartRate, kMeasurement);
  radio().remoteCentrals().settle();
  const json status = json::parse(engine.plugin.get("status", kThermoID));
  // Once subscribed, the device reports as a subscribed central rather than a connected
  // peripheral. The status also lists the characteristics it subscribed to.
  EXPECT_EQ(status["relationship"], "subscribedCentral");
  EXPECT_EQ(status["name"], "Thermo");
  EXPECT_EQ(status["subscribedFor"], json::parse(R"(["2A37"])"));
}

}  // namespace
}  // namespace central_testing
