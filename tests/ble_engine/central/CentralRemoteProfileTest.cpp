/*
 * Tests how the central role reports the remote profile of a connected device. Services and
 * characteristics appear only after connecting, and they grow as the simulated radio answers
 * discovery requests. The profile can then be written as a JSON document with aliases and property
 * words. Each test starts from the fixture with the Thermo and Twin peripherals discovered but not
 * connected. Fixture helpers connect, script radio answers and advance time, and devices are named
 * either by ID or by advertised name.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "CentralFixture.h"

namespace central_testing {
namespace {

using ble::CharacteristicJSON;
using ble::ServiceJSON;
using testing::ElementsAre;
using testing::IsEmpty;

const std::string kCustomService = "6E400001-B5A3-F393-E0A9-E50E24DCCA9E";
const std::string kCustomValue = "6E400003-B5A3-F393-E0A9-E50E24DCCA9E";

class CentralRemoteProfileTest : public CentralFixture {
 protected:
  CentralRemoteProfileTest() {
    radio().addPeripheral(thermo());
    radio().addPeripheral(thermo(kTwin, "Twin"));
    discoverDevices();
  }

  // Fetches the profile and expects success. gtest evaluates the streamed error code only when the
  // expectation fails. A failed fetch yields an empty list, so the caller's checks fail instead of
  // reading a missing value.
  std::vector<ServiceJSON> profile(const std::string& device) {
    const auto result = central().getRemoteProfile(device);
    EXPECT_TRUE(result.ok()) << result.error().code;
    return result ? result.value() : std::vector<ServiceJSON>{};
  }
};

TEST_F(CentralRemoteProfileTest, NotConnectedDevicesHaveNoProfile) {
  // A device that was discovered but never connected has no profile. -30 is the code the selectors
  // pair with the message "Device is not connected".
  const auto never = central().getRemoteProfile(kThermoID);
  ASSERT_FALSE(never.ok());
  EXPECT_EQ(never.error().code, -30);
  EXPECT_FALSE(central().isConnected(kThermoID));
  EXPECT_THAT(central().getConnectedDevices(), IsEmpty());

  connectAndDiscover(kThermoID);
  // Disconnecting drops the profile along with the connection. The second check looks the device
  // up by its name rather than its ID.
  ASSERT_EQ(perform([](PluginApi& api) { api.disconnect(kThermoID); }).code, 0);
  EXPECT_FALSE(central().getRemoteProfile(kThermoID).ok());
  EXPECT_FALSE(central().isConnected("Thermo"));
}

TEST_F(CentralRemoteProfileTest, GrowsWithDiscovery) {
  // Service discovery is answered one second late, and the next characteristic request, which goes
  // to the first service, is never answered. This leaves the profile visibly part-built.
  radio().answerNext(kThermo, Request::discoverServices, Answer::after(1));
  radio().answerNext(kThermo, Request::discoverCharacteristics, Answer::never());
  auto result = issue(Request::connect, [this] { return connect(kThermoID); });
  // Five milliseconds lets the connection complete but stays well short of the delayed service
  // answer.
  advance(0.005);
  ASSERT_EQ(result.get().code, 0);
  // Connected, nothing discovered yet.
  EXPECT_THAT(profile(kThermoID), IsEmpty());

  // Services, the first one still without characteristics.
  advance(1);
  // After the one-second delay the services arrive. This extra step lets the second service's
  // characteristic answer land.
  advance(0.005);
  const auto services = profile("Thermo");
  ASSERT_EQ(services.size(), 2u);
  // The unanswered first service shows an empty characteristic list, not an absent one.
  EXPECT_EQ(services[0], (ServiceJSON{"180D", "Heart Rate", std::vector<CharacteristicJSON>{}}));
  EXPECT_EQ(services[1].UUID, kCustomService);
  EXPECT_FALSE(services[1].alias.has_value());
  ASSERT_TRUE(services[1].characteristics.has_value());
  EXPECT_THAT(*services[1].characteristics,
              ElementsAre(CharacteristicJSON{kCustomValue, std::nullopt,
                                             "read|write|writeWithoutResponse|notify"}));
}

TEST_F(CentralRemoteProfileTest, DocumentShowsAliasesAndPropertyWords) {
  connectAndDiscover("Thermo");
  // The document keeps its member order, so it is parsed as ordered JSON.
  const std::string document = ble::remoteProfileDocument(profile(kThermoID));
  const auto json = nlohmann::ordered_json::parse(document);
  EXPECT_EQ(json[0]["UUID"], "180D");
  EXPECT_EQ(json[0]["alias"], "Heart Rate");
  const auto& characteristics = json[0]["characteristics"];
  ASSERT_EQ(characteristics.size(), 4u);
  EXPECT_EQ(characteristics[0],
            nlohmann::ordered_json::parse(
                R"({"UUID":"2A37","alias":"Heart Rate Measurement","properties":"read|notify"})"));
  EXPECT_EQ(characteristics[1]["properties"], "write");
  EXPECT_EQ(characteristics[2]["properties"], "writeWithoutResponse");
  EXPECT_EQ(characteristics[3]["properties"], "read");  // indicate is not shown
  // A service with no alias leaves the member out instead of writing null.
  EXPECT_FALSE(json[1].contains("alias"));
}

TEST_F(CentralRemoteProfileTest, ConnectedDevicesAreKeyedByDeviceID) {
  connectAndDiscover("Thermo");
  connectAndDiscover("Twin");
  const auto connections = central().getConnectedDevices();
  std::vector<std::string> ids;
  for (const auto& [id, connection] : connections) {
    ids.push_back(id);
    // Each entry's key is the text of its peripheral's identifier, so the map is indexed by ID
    // even when the device was connected by name.
    EXPECT_EQ(connection.peripheral->identifier().text(), id);
  }
  EXPECT_THAT(ids, ElementsAre(kThermoID, kTwinID));
  EXPECT_TRUE(central().isConnected("Twin"));
}

}  // namespace
}  // namespace central_testing
