/*
 * Tests the scanning side of the central role through the plugin facade against a simulated radio.
 * It covers starting and stopping scans, power changes, stop and obsolete timers, signal and
 * advertisement filters, name-to-ID lookup and the devices document. Devices come from a small
 * builder that sets an ID, a name and a signal level. Helpers wrap plugin calls, settle the event
 * queue after each step and parse the JSON list of discovered devices. Time moves only through the
 * fixture's clock, so timer edges can be hit to the nanosecond. Scan options are key=value pairs
 * separated by carriage returns.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "CentralFixture.h"
#include "bluetooth_sim/SimWorld.h"

namespace {

namespace Errors = ble::Errors;

using ble::Outcome;
using ble::PluginApi;
using bt::ManagerState;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

// The number fills the last twelve digits with leading zeros, so 1 gives
// 0A1B2C3D-0000-4000-8000-000000000001. The 36 characters plus the terminator fit the 40-byte
// buffer.
std::string deviceID(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "0A1B2C3D-0000-4000-8000-%012d", n);
  return text;
}

// Dereferences the parse result directly, relying on deviceID always producing parseable text.
bt::Identifier identifier(int n) {
  return *bt::Identifier::parse(deviceID(n));
}

// A device that advertises once a second.
bt::VirtualPeripheral device(int n, std::optional<std::string> localName, double rssi = -60) {
  // Connectable is stored as the number 1.0 because reading an advertisement counts only that
  // value as connectable. Without a local name the key stays absent, so a name set on the
  // peripheral itself can stand in, as one test does.
  bt::VirtualPeripheral d{identifier(n)};
  d.rssi = rssi;
  d.advertiseInterval = 1.0;
  if (localName) d.advertisement[bt::advertisement::kLocalName] = *localName;
  d.advertisement[bt::advertisement::kIsConnectable] = 1.0;
  return d;
}

// The scanning steps on top of the shared central-role fixture.
class CentralScanTest : public central_testing::CentralFixture {
 protected:
  // Moves the clock by an exact number of nanoseconds and then runs whatever became due. Tests use
  // it for checks right at a timer's edge.
  void advanceNanoseconds(long long nanoseconds) {
    clock.advance(dispatch::Time{nanoseconds});
    settle();
  }
  // Counts the power-on lines logged so far, so tests can compare the count before and after a
  // power change.
  long powerOnLines() {
    const auto lines = engine.out.lines();
    return std::count(lines.begin(), lines.end(), "CentralDelegate: Is powered on");
  }
  // Settling lets the central's state callbacks run before the test looks at status or scanning.
  void powerTo(ManagerState state) {
    engine.radio.setState(state);
    settle();
  }

  // Settling after the call lets devices already in range be heard before the test reads the list.
  Outcome startScan(const std::string& options, const std::string& file = "Demo.fmp12") {
    Outcome outcome = engine.plugin.perform([&](PluginApi& api) { api.startScan(options, file); });
    settle();
    return outcome;
  }
  // Nothing is settled here, so the outcome is exactly what the plugin answered to the stop.
  Outcome stopScan() {
    return engine.plugin.perform([](PluginApi& api) { api.stopScan(); });
  }

  // The devices document, or "?" and the outcome.
  std::pair<std::string, Outcome> devicesText() {
    std::string text;
    const Outcome outcome =
        engine.plugin.perform([&](PluginApi& api) { text = api.get("devices"); });
    return {text, outcome};
  }
  // Returns the listed IDs in document order. A scan must have started first: before that the
  // selector answers "?", which is not JSON, and parsing it throws.
  std::vector<std::string> listedIDs() {
    const auto [text, outcome] = devicesText();
    EXPECT_EQ(outcome.code, 0) << outcome.message;
    std::vector<std::string> ids;
    for (const auto& object : nlohmann::json::parse(text)) ids.push_back(object["UUID"]);
    return ids;
  }
  // Returns the object listed for device n, or JSON null when it is missing, so contains() on a
  // missing device is false.
  nlohmann::json listed(int n) {
    for (const auto& object : nlohmann::json::parse(devicesText().first)) {
      if (object["UUID"] == deviceID(n)) return object;
    }
    return nullptr;
  }

  // Takes the scripts run since the last take, so each call sees only discoveries made in between.
  std::vector<std::string> scriptParameters() {
    std::vector<std::string> parameters;
    for (const auto& script : takeScripts()) parameters.push_back(script.script_parameters);
    return parameters;
  }
};

TEST_F(CentralScanTest, NoScanDataBeforeTheFirstScanAndAnEmptyListAfter) {
  EXPECT_EQ(central().getBluetoothStatusString(), "powered On");
  EXPECT_TRUE(central().isPowered());
  EXPECT_FALSE(central().isScanning());
  // With no scan ever started, the selector answers "?" with a no-data error instead of an empty
  // list.
  const auto [before, failed] = devicesText();
  EXPECT_EQ(before, "?");
  EXPECT_EQ(failed, (Outcome{Errors::kNoData, "No scan data"}));

  EXPECT_EQ(startScan(""), (Outcome{0, "No error"}));
  EXPECT_TRUE(central().isScanning());
  EXPECT_EQ(devicesText(), std::make_pair(std::string("[]"), Outcome{0, "No error"}));
  // Stopping keeps the list, so the document stays readable after the scan ends.
  EXPECT_EQ(stopScan(), (Outcome{0, "No error"}));
  EXPECT_EQ(devicesText(), std::make_pair(std::string("[]"), Outcome{0, "No error"}));
  EXPECT_TRUE(engine.out.contains("CentralDelegate: Starting Bluetooth"));
}

TEST_F(CentralScanTest, ScanNeedsBluetoothOnAndSaysWhyNot) {
  // Each state other than powered on has its own status text and start error. Resetting and
  // powered off share one message.
  const struct {
    ManagerState state;
    const char* status;
    const char* message;
  } cases[] = {
      {ManagerState::unknown, "unknown", "Unknown Bluetooth error"},
      {ManagerState::resetting, "resetting", "Bluetooth is powered off or not ready"},
      {ManagerState::unsupported, "unsupported", "Bluetooth is not supported"},
      {ManagerState::unauthorized, "unauthorized", "Bluetooth is not authorized"},
      {ManagerState::poweredOff, "powered Off", "Bluetooth is powered off or not ready"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    powerTo(c.state);
    EXPECT_EQ(central().getBluetoothStatusString(), c.status);
    EXPECT_FALSE(central().isPowered());
    EXPECT_EQ(startScan(""), (Outcome{Errors::kBluetoothError, c.message}));
    EXPECT_FALSE(central().isScanning());
  }
  // No start succeeded in any state, so there is still no scan data.
  EXPECT_EQ(devicesText().second.code, Errors::kNoData);
  EXPECT_EQ(powerOnLines(), 1);  // from the start
  // Each move back into the powered-on state logs the line once more.
  powerTo(ManagerState::poweredOn);
  EXPECT_EQ(powerOnLines(), 2);
  EXPECT_EQ(startScan("").code, 0);
}

TEST_F(CentralScanTest, PowerLostDuringAScanResumesItWithItsServiceFilter) {
  // Only device 1 advertises the service the scan filters on, so device 2 must stay unlisted.
  auto heartRate = device(1, "Thermo");
  heartRate.advertisement[bt::advertisement::kServiceUUIDs] =
      std::vector<bt::UUID>{bt::UUID::fromShort(0x180D)};
  engine.radio.addPeripheral(device(2, "Other"));
  // The service filter is given in lower case yet matches the upper-case UUID.
  ASSERT_EQ(startScan("filterbyservice=180d\rmakeupdates=false").code, 0);
  // Losing power keeps the scan marked as running so it can resume, but nothing is heard while the
  // radio is off.
  powerTo(ManagerState::poweredOff);
  EXPECT_TRUE(central().isScanning());
  engine.radio.addPeripheral(heartRate);
  advance(5);
  EXPECT_THAT(listedIDs(), IsEmpty());

  // Clearing the request log leaves only the scan sent on resume to count.
  engine.radio.clearRequests();
  powerTo(ManagerState::poweredOn);
  EXPECT_TRUE(central().isScanning());
  const auto scans = engine.radio.requests(bt::Request::scan);
  ASSERT_EQ(scans.size(), 1u);
  // The resumed scan repeats the original service filter, and its flag is off, matching
  // makeupdates=false.
  EXPECT_EQ(scans[0].serviceFilter, std::vector<bt::UUID>{bt::UUID::fromShort(0x180D)});
  EXPECT_FALSE(scans[0].flag);
  EXPECT_THAT(listedIDs(), ElementsAre(deviceID(1)));
}

TEST_F(CentralScanTest, StartWhileScanningAndStopWhenStopped) {
  engine.radio.addPeripheral(device(1, "Thermo"));
  ASSERT_EQ(startScan("filterbyname=Therm").code, 0);
  EXPECT_EQ(startScan("filterbyname=Other"),
            (Outcome{Errors::kAlreadyScanning, "Already scanning"}));
  EXPECT_THAT(listedIDs(), ElementsAre(deviceID(1)));  // the first scan's filter is in force

  EXPECT_EQ(stopScan(), (Outcome{0, "No error"}));
  EXPECT_EQ(stopScan(), (Outcome{Errors::kNotScanning, "Not scanning"}));
  EXPECT_FALSE(central().isScanning());
  // The radio is told to stop both times.
  EXPECT_EQ(engine.radio.requests(bt::Request::stopScan).size(), 2u);

  // A start that fails keeps the last list; one that succeeds empties it.
  EXPECT_EQ(startScan("colour=red").code, Errors::kWrongParameters);
  powerTo(ManagerState::poweredOff);
  EXPECT_EQ(startScan("").code, Errors::kBluetoothError);
  EXPECT_THAT(listedIDs(), ElementsAre(deviceID(1)));
  powerTo(ManagerState::poweredOn);
  // Device 1 is taken out of range, so it can be listed after the next start only if the old list
  // were kept.
  engine.radio.setInRange(identifier(1), false);
  ASSERT_EQ(startScan("").code, 0);
  EXPECT_THAT(listedIDs(), IsEmpty());
}

TEST_F(CentralScanTest, StopTimerEndsTheScanOnTime) {
  // The stop timer is logged with its delay written as a double.
  ASSERT_EQ(startScan("stopafter=5").code, 0);
  EXPECT_TRUE(engine.out.contains("CentralDelegate: Scheduling stop scan in 5.0s"));
  // One nanosecond short of five seconds the scan still runs. The next nanosecond reaches the
  // deadline and stops it, so the timer fires at its due time, not before.
  advanceNanoseconds(4'999'999'999);
  EXPECT_TRUE(central().isScanning());
  advanceNanoseconds(1);
  EXPECT_FALSE(central().isScanning());
  EXPECT_TRUE(engine.out.contains("CentralDelegate: Stopping scan"));
  // The timer's stop leaves nothing for a manual stop to end.
  EXPECT_EQ(stopScan().code, Errors::kNotScanning);

  ASSERT_EQ(startScan("stopafter=0.1").code, 0);
  // The delay is read as a float, so 0.1 is logged as the nearest float widened to double.
  EXPECT_TRUE(engine.out.contains("CentralDelegate: Scheduling stop scan in 0.10000000149011612s"));
  ASSERT_EQ(stopScan().code, 0);
  // The manual stop first means this start is not refused as already scanning. A zero delay still
  // goes through the timer and takes effect on the next settle.
  ASSERT_EQ(startScan("stopafter=0").code, 0);
  EXPECT_TRUE(engine.out.contains("CentralDelegate: Scheduling stop scan in 0.0s"));
  settle();
  EXPECT_FALSE(central().isScanning());
}

TEST_F(CentralScanTest, StopTimerStopsOnlyTheScanThatSetIt) {
  // The thirty-second timer belongs to the first scan, which is stopped by hand at ten seconds.
  // The second scan sets no timer.
  ASSERT_EQ(startScan("stopafter=30").code, 0);
  advance(10);
  ASSERT_EQ(stopScan().code, 0);
  ASSERT_EQ(startScan("").code, 0);
  // This step reaches thirty seconds, when the first timer would have been due. The later step
  // shows it does not fire late either.
  advance(20);
  advance(100);
  EXPECT_TRUE(central().isScanning());
  EXPECT_FALSE(engine.out.contains("CentralDelegate: Stopping scan"));
}

TEST_F(CentralScanTest, LargestStopAndObsoleteTimesNeverComeEarly) {
  engine.radio.addPeripheral(device(1, "Thermo"));
  // Both limits are the largest float. The log shows the value kept as a float and widened, just
  // as 0.1 is above.
  ASSERT_EQ(startScan("stopafter=3.4028235e38\robsoleteafter=3.4028235e38\rmakeupdates=false").code,
            0);
  EXPECT_TRUE(
      engine.out.contains("CentralDelegate: Scheduling stop scan in 3.4028234663852886e+38s"));
  // Device 1 goes silent, yet a thousand million seconds reaches neither limit, so the scan runs
  // on and the silent device stays listed.
  engine.radio.setInRange(identifier(1), false);
  advance(1e9);  // some 30 years
  EXPECT_TRUE(central().isScanning());
  EXPECT_THAT(listedIDs(), ElementsAre(deviceID(1)));
}

TEST_F(CentralScanTest, SilentDevicesBecomeObsoleteAndComeBackAsNew) {
  engine.radio.addPeripheral(device(1, "Thermo", -50));
  engine.radio.addPeripheral(device(2, "Other"));
  // ondiscovery names the script that runs with the device ID for each new device. Both devices
  // are new at the start.
  ASSERT_EQ(startScan("obsoleteafter=10\rondiscovery=Found").code, 0);
  EXPECT_THAT(scriptParameters(), UnorderedElementsAre(deviceID(1), deviceID(2)));

  for (int second = 0; second < 30; ++second) advance(1);  // both keep advertising
  // Devices heard again while still listed are not new, so no scripts run.
  EXPECT_THAT(scriptParameters(), IsEmpty());

  engine.radio.setInRange(identifier(1), false);  // last heard at 30 s
  // One nanosecond before the ten-second obsolete time device 1 is still listed. At exactly ten
  // seconds it is dropped.
  advanceNanoseconds(9'999'999'999);
  EXPECT_THAT(listedIDs(), UnorderedElementsAre(deviceID(1), deviceID(2)));
  advanceNanoseconds(1);
  EXPECT_THAT(listedIDs(), ElementsAre(deviceID(2)));
  // Dropping a device from the list does not forget it: it still counts as discovered.
  EXPECT_TRUE(central().isDiscovered(deviceID(1)));

  // Heard again after exactly obsoleteAfter: listed again, but not new.
  engine.radio.setRSSI(identifier(1), -70);
  engine.radio.setInRange(identifier(1), true);
  settle();
  EXPECT_THAT(scriptParameters(), IsEmpty());
  // The new hearing refreshes the signal level, and the record still carries the name.
  EXPECT_EQ(listed(1)["RSSI"], -70.0);
  EXPECT_EQ(listed(1)["name"], "Thermo");

  // Heard again after a longer silence: new, so the script runs once more.
  engine.radio.setInRange(identifier(1), false);
  // Ten and a half seconds of silence is more than the ten-second limit, so the next hearing
  // counts as new.
  for (int second = 0; second < 10; ++second) advance(1);
  advance(0.5);
  engine.radio.setInRange(identifier(1), true);
  settle();
  EXPECT_THAT(scriptParameters(), ElementsAre(deviceID(1)));
}

TEST_F(CentralScanTest, SignalBelowTheLimitIsIgnored) {
  // The default floor is -100 and inclusive: the device at -101 is dropped and the one at exactly
  // -100 is kept.
  engine.radio.addPeripheral(device(1, "Weak", -101));
  engine.radio.addPeripheral(device(2, "Edge", -100));
  ASSERT_EQ(startScan("").code, 0);
  EXPECT_THAT(listedIDs(), ElementsAre(deviceID(2)));
  ASSERT_EQ(stopScan().code, 0);

  engine.radio.addPeripheral(device(3, "Near", -60));
  engine.radio.addPeripheral(device(4, "Far", -61));
  // minrssi replaces the floor and is also inclusive. -60 passes and -61 does not, and devices 1
  // and 2 from before fall below it too.
  ASSERT_EQ(startScan("minrssi=-60").code, 0);
  EXPECT_THAT(listedIDs(), ElementsAre(deviceID(3)));
}

TEST_F(CentralScanTest, FiltersDecideWhatIsRecorded) {
  // Device 1 gets a vendor from its first two bytes. Device 2's single byte gives none, and its
  // name differs from the filter in case. Device 3 is not connectable, and device 4 has no name.
  auto thermo = device(1, "Thermo");
  thermo.advertisement[bt::advertisement::kManufacturerData] = bt::Bytes{0x4C, 0x00, 0x02};
  auto lower = device(2, "therm");
  lower.advertisement[bt::advertisement::kManufacturerData] = bt::Bytes{0x4C};
  auto beacon = device(3, "Thermo Beacon");
  beacon.advertisement[bt::advertisement::kIsConnectable] = 0.0;
  beacon.advertisement[bt::advertisement::kManufacturerData] = bt::Bytes{0x4C, 0x00};
  for (const auto& d : {thermo, lower, beacon, device(4, std::nullopt)}) {
    engine.radio.addPeripheral(d);
  }
  const struct {
    const char* options;
    std::vector<std::string> found;
  } cases[] = {
      {"filterbyname=Therm", {deviceID(1), deviceID(3)}},
      {"filterbyvendorid=76", {deviceID(1), deviceID(3)}},
      {"filterbyconnectability=connectable", {deviceID(1), deviceID(2), deviceID(4)}},
      {"filterbyconnectability=notconnectable", {deviceID(3)}},
      {"filterbyname=Therm\rfilterbyconnectability=connectable\rondiscovery=Found", {deviceID(1)}},
  };
  // Each case starts a fresh scan, which empties the list. The IDs are compared in order, and each
  // expected list is in ascending ID order.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "options: " << ::testing::PrintToString(c.options));
    EXPECT_EQ(startScan(c.options).code, 0);
    EXPECT_EQ(listedIDs(), c.found);
    EXPECT_EQ(stopScan().code, 0);
  }
  // Only the last case named a discovery script, and only device 1 passed its filters.
  EXPECT_THAT(scriptParameters(), ElementsAre(deviceID(1)));
}

TEST_F(CentralScanTest, SharedNamesStandForNoDevice) {
  engine.radio.addPeripheral(device(1, "Sensor"));
  // Two devices share a name, so the name maps to a marker instead of either ID.
  engine.radio.addPeripheral(device(2, "Sensor"));
  engine.radio.addPeripheral(device(3, "Thermo"));
  ASSERT_EQ(startScan("").code, 0);
  EXPECT_EQ(listedIDs().size(), 3u);

  EXPECT_EQ(central().getUUID("Sensor").value(), "--DUPLICATE--");
  EXPECT_EQ(central().getUUID("Thermo").value(), deviceID(3));
  EXPECT_EQ(central().getUUID("Nobody").error().code, Errors::kUnknownDevice);
  EXPECT_FALSE(central().isDiscovered("Sensor"));
  EXPECT_TRUE(central().isDiscovered("Thermo"));
  // findDevice runs on the central's own queue and returns either the peripheral or an error.
  const auto find = [&](const std::string& text) {
    return central().queue().sync([&] { return central().findDevice(text); });
  };
  // A shared name is an error here, while each exact ID still finds its device. ID text is matched
  // case-sensitively, so the lower-case form is unknown.
  EXPECT_EQ(find("Sensor").error().code, Errors::kMultipleDevices);
  EXPECT_EQ(find("Thermo").value()->identifier(), identifier(3));
  EXPECT_EQ(find(deviceID(1)).value()->identifier(), identifier(1));
  EXPECT_EQ(find("0a1b2c3d-0000-4000-8000-000000000001").error().code, Errors::kUnknownDevice);

  // The marker outlives the scan that made it.
  ASSERT_EQ(stopScan().code, 0);
  // With device 2 out of range, only one Sensor is heard in the new scan, yet the name stays
  // marked.
  engine.radio.setInRange(identifier(2), false);
  ASSERT_EQ(startScan("").code, 0);
  EXPECT_EQ(central().getUUID("Sensor").value(), "--DUPLICATE--");
  EXPECT_EQ(find("Sensor").error().code, Errors::kMultipleDevices);
}

TEST_F(CentralScanTest, ANameInDeviceIDFormNeverStandsForAnotherDevice) {
  engine.radio.addPeripheral(device(1, "Thermo"));
  engine.radio.addPeripheral(device(2, deviceID(1)));  // claims to be device 1
  ASSERT_EQ(startScan("").code, 0);
  // The text is kept as device 2's listed name because it is not device 2's own ID.
  EXPECT_EQ(listed(2)["name"], deviceID(1));
  // Names in ID form are not indexed for name lookup, so this text reaches device 1 only as an ID.
  EXPECT_EQ(central().getUUID(deviceID(1)).error().code, Errors::kUnknownDevice);
  const auto found = central().queue().sync([&] { return central().findDevice(deviceID(1)); });
  EXPECT_EQ(found.value()->identifier(), identifier(1));
}

TEST_F(CentralScanTest, NamesFromAdvertisementOrPeripheral) {
  // Device 1 advertises no name, so its peripheral name is used. Device 2 advertises its own ID,
  // which counts as no name. Device 3's name carries a byte that is not valid UTF-8.
  auto own = device(1, std::nullopt);
  own.name = "Own Name";
  auto itself = device(2, deviceID(2));
  auto garbled = device(3, std::string("Th\xFF"
                                       "ermo"));
  for (const auto& d : {own, itself, garbled}) engine.radio.addPeripheral(d);
  ASSERT_EQ(startScan("").code, 0);

  EXPECT_EQ(central().getDeviceName(deviceID(1)).value(), "Own Name");
  EXPECT_EQ(central().getDeviceName(deviceID(2)).value(), std::nullopt);
  EXPECT_EQ(central().getDeviceName("Own Name").error().code, Errors::kUnknownDevice);
  EXPECT_FALSE(listed(2).contains("name"));
  // The bad byte is replaced by the three-byte replacement sequence, and lookup by name uses the
  // replaced text.
  EXPECT_EQ(listed(3)["name"],
            "Th\xEF\xBF\xBD"
            "ermo");
  EXPECT_EQ(central()
                .getUUID("Th\xEF\xBF\xBD"
                         "ermo")
                .value(),
            deviceID(3));
}

TEST_F(CentralScanTest, SampleWorldThroughTheFacade) {
  // loadFile answers an empty string when the world loads, so any other text is its error.
  ASSERT_EQ(bt::SimWorld::loadFile(HALYON_SAMPLE_WORLD, engine.radio), "");
  EXPECT_EQ(startScan("ondiscovery=Device Found", "Demo.fmp12"), (Outcome{0, "No error"}));
  advance(5);

  // Each new device runs the named script in the named file once, with its ID as the parameter.
  const auto scripts = takeScripts();
  std::vector<std::string> parameters;
  for (const auto& script : scripts) {
    EXPECT_EQ(script.script_name, "Device Found");
    EXPECT_EQ(script.file_name, "Demo.fmp12");
    parameters.push_back(script.script_parameters);
  }
  EXPECT_THAT(parameters, UnorderedElementsAre(deviceID(1), deviceID(2), deviceID(3), deviceID(4)));

  const auto [text, outcome] = devicesText();
  EXPECT_EQ(outcome, (Outcome{0, "No error"}));
  const auto document = nlohmann::ordered_json::parse(text);
  ASSERT_EQ(document.size(), 4u);
  ASSERT_EQ(document[0]["UUID"], deviceID(1));
  const auto thermo = listed(1);
  std::vector<std::string> members;
  // Member order is read from the ordered parse, because the plain json objects returned by
  // listed() keep their keys sorted.
  for (const auto& [key, value] : document[0].items()) {
    members.push_back(key);
  }
  EXPECT_THAT(members, ElementsAre("UUID", "name", "RSSI", "timestamp", "vendorID", "connectable",
                                   "serviceUUIDs", "serviceData"));
  EXPECT_EQ(thermo["name"], "Thermo");
  EXPECT_EQ(thermo["RSSI"], -55.0);
  EXPECT_EQ(thermo["vendorID"], 76);
  EXPECT_EQ(thermo["connectable"], true);
  EXPECT_EQ(thermo["serviceUUIDs"], nlohmann::json::array({"180D"}));
  // Service data is written as hex text of the raw bytes.
  EXPECT_EQ(thermo["serviceData"], nlohmann::json({{"180F", "64"}}));
  const auto quiet = listed(3);
  EXPECT_EQ(quiet["name"], "Sensor");
  // Members the advertisement lacks are left out rather than written empty.
  EXPECT_FALSE(quiet.contains("vendorID"));
  EXPECT_FALSE(quiet.contains("serviceData"));
  const auto beacon = listed(4);
  EXPECT_EQ(beacon["name"], "Beacon");
  EXPECT_EQ(beacon["connectable"], false);
  EXPECT_FALSE(beacon.contains("serviceUUIDs"));
  // The sample world gives the name Sensor to more than one device, so it resolves to the marker.
  EXPECT_EQ(central().getUUID("Sensor").value(), "--DUPLICATE--");

  EXPECT_EQ(stopScan(), (Outcome{0, "No error"}));
}

}  // namespace
