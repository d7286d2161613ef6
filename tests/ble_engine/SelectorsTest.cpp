/*
 * Checks the plugin's selector-based getters and setters against a simulated radio that runs on a
 * manual clock. The tests cover misplaced or unknown selectors, empty lists, the local profile
 * round trip, local and remote status documents, lookups of discovered peripherals, authorization
 * parsing, local characteristic values, and a world file whose central drives the peripheral's
 * scripts. Each test reads the result of the plugin's most recent call through last(). The fixture
 * builds a fresh engine for every test, so a profile, advertising or queued scripts from one test
 * never reach the next.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "TestEngine.h"
#include "bluetooth_sim/SimWorld.h"
#include "dispatch/Clock.h"

namespace {

using ble::Outcome;
using ble::testing::TestEngine;
using nlohmann::json;

// The parse result is dereferenced without a check, so this literal must stay a valid identifier.
// kCentralID is its text form, because the plugin takes device IDs as strings.
const bt::Identifier kCentral = *bt::Identifier::parse("5F0C0E2A-0000-4000-8000-000000000001");
const std::string kCentralID = kCentral.text();
const bt::UUID k180D = bt::UUID::fromShort(0x180D);
const bt::UUID k2A37 = bt::UUID::fromShort(0x2A37);
const bt::UUID k2A38 = bt::UUID::fromShort(0x2A38);

// Defines one service with two notifiable characteristics. 2A38 names a script to run after a
// subscribe, and 2A37 carries a protection value. RemoteStatusOfCentrals subscribes to both.
const char* kProfile = R"([{"UUID":"180D","characteristics":[
  {"UUID":"2A38","properties":"read|notify","afterSubscribe":"Sub"},
  {"UUID":"2A37","properties":"read|notify","protection":2}]}])";

struct Selectors : ::testing::Test {
  // The clock must be declared before the engine. Members are initialized in declaration order,
  // and the engine takes the clock by reference, so the clock has to be constructed first.
  dispatch::ManualClock clock;
  TestEngine engine{clock};
  ble::Plugin& plugin = engine.plugin;
  bt::SimRemoteCentrals& centrals = engine.radio.remoteCentrals();

  // Pairs the last error code with its message, so each comparison checks the wording as well as
  // the number.
  Outcome last() { return Outcome{plugin.getLastError(), plugin.getLastErrorMessage()}; }

  void loadProfile() {
    // ASSERT_EQ inside a void helper returns only from loadProfile. A failure here is recorded,
    // but the calling test keeps running.
    plugin.set("localprofile", kProfile, "Solution");
    ASSERT_EQ(last(), (Outcome{0, "No error"}));
  }
};

// Each case either gives a getter the wrong number of arguments or names an unknown selector.
// Every failed get returns "?" and code -50. Selector names are matched with case, so "Devices" is
// unknown.
TEST_F(Selectors, SelectorsGivenToTheWrongOperation) {
  struct Case {
    const char* what;
    std::function<std::string(ble::Plugin&)> call;
    Outcome outcome;
  };
  const Outcome wrongCount{-50, "Wrong number of parameters"};
  const Case cases[] = {
      {"remoteprofile without a device", [](auto& p) { return p.get("remoteprofile"); },
       wrongCount},
      {"devicename without a device",
       [](auto& p) { return p.get("devicename"); },
       {-50, "Unknown selector: devicename"}},
      {"case matters",
       [](auto& p) { return p.get("Devices"); },
       {-50, "Unknown selector: Devices"}},
      {"devices with a device", [](auto& p) { return p.get("devices", "X"); }, wrongCount},
      {"localprofile with a device", [](auto& p) { return p.get("localprofile", "X"); },
       wrongCount},
      {"unknown with a device",
       [](auto& p) { return p.get("color", "X"); },
       {-50, "Unknown selector: color"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(plugin), "?") << c.what;
    EXPECT_EQ(last(), c.outcome) << c.what;
  }
  // The setters follow the same rules. A set with an unknown selector still records its file name,
  // as the next check shows.
  plugin.set("authorization", "1", "First");
  EXPECT_EQ(last(), wrongCount);
  plugin.set("color", "red", "Second");
  EXPECT_EQ(last(), (Outcome{-50, "Unknown parameter: color"}));
  EXPECT_EQ(plugin.currentFileName(), "Second") << "recorded whatever the selector";
  plugin.setForDevice("localprofile", kCentralID, "[]");
  EXPECT_EQ(last(), wrongCount);
  plugin.setForDevice("Authorization", kCentralID, "1");
  EXPECT_EQ(last(), (Outcome{-50, "Unknown parameter: Authorization"}));
}

// An empty list comes back as "" with no error. A missing local profile is error -14, and setting
// an empty text yields the profile "[]".
TEST_F(Selectors, EmptyListsAndTheLocalProfile) {
  EXPECT_EQ(plugin.get("subscribed"), "");
  EXPECT_EQ(last(), (Outcome{0, "No error"}));
  EXPECT_EQ(plugin.get("connections"), "");
  EXPECT_EQ(last(), (Outcome{0, "No error"}));
  EXPECT_EQ(plugin.get("localprofile"), "?");
  EXPECT_EQ(last(), (Outcome{-14, "No local profile"}));
  plugin.set("localprofile", "", "F");
  EXPECT_EQ(plugin.get("localprofile"), "[]");
  EXPECT_EQ(last(), (Outcome{0, "No error"}));
  // On read-back, unknown keys such as "ignored" are dropped and known ones such as "encrypted"
  // are kept. Comparing through json::parse ignores key order and whitespace.
  plugin.set("localprofile", R"([{"UUID":"180D","characteristics":[{"UUID":"2A37",
      "properties":"read","ignored":1,"encrypted":false}]}])",
             "F");
  EXPECT_EQ(json::parse(plugin.get("localprofile")),
            json::parse(R"([{"UUID":"180D","characteristics":[{"UUID":"2A37",
                "properties":"read","encrypted":false}]}])"));
  // An array element that is not an object is rejected, and the message names its index.
  plugin.set("localprofile", "[1]", "F");
  EXPECT_EQ(last(), (Outcome{-50, "Type mismatch for 'Index 0' (expected Object)"}));
}

// Without a device argument, status describes the local radio. After startAdvertising,
// isAdvertising turns true.
TEST_F(Selectors, LocalStatus) {
  loadProfile();
  const json before = json::parse(plugin.get("status"));
  EXPECT_EQ(before, json::parse(R"({"bluetooth":"powered On","isScanning":false,
                                    "isAdvertising":false})"));
  plugin.startAdvertising("");
  ASSERT_EQ(last().code, 0);
  EXPECT_EQ(json::parse(plugin.get("status"))["isAdvertising"], true);
  // Declared member order.
  EXPECT_LT(plugin.get("status").find("bluetooth"), plugin.get("status").find("isScanning"));
}

TEST_F(Selectors, RemoteStatusOfCentrals) {
  // A device the plugin has never seen still gets a status document, with relationship "none" and
  // no error.
  const std::string unknown = plugin.get("status", "NOBODY");
  EXPECT_EQ(last(), (Outcome{0, "No error"}));
  EXPECT_EQ(json::parse(unknown), json::parse(R"({"UUID":"NOBODY","relationship":"none",
                                                  "subscribedFor":[],"authorizationLevel":0})"));
  loadProfile();
  // A single read is enough to make the central known.
  centrals.read(kCentral, k180D, k2A38);
  centrals.settle();
  EXPECT_EQ(json::parse(plugin.get("status", kCentralID))["relationship"], "knownCentral");
  // The central subscribes to 2A38 before 2A37, yet subscribedFor lists 2A37 first. An
  // authorization of "+3" is stored as 3.
  centrals.subscribe(kCentral, k180D, k2A38);
  centrals.subscribe(kCentral, k180D, k2A37);
  centrals.settle();
  plugin.setForDevice("authorization", kCentralID, "+3");
  EXPECT_EQ(last(), (Outcome{0, "No error"}));
  const json status = json::parse(plugin.get("status", kCentralID));
  EXPECT_EQ(status["relationship"], "subscribedCentral");
  EXPECT_EQ(status["subscribedFor"], json::parse(R"(["2A37","2A38"])"));
  EXPECT_EQ(status["authorizationLevel"], 3);
  EXPECT_EQ(plugin.get("subscribed"), kCentralID);
}

TEST_F(Selectors, DiscoveredPeripheralsByIdentifierAndName) {
  const bt::Identifier sensor = *bt::Identifier::parse("0A1B2C3D-0000-4000-8000-000000000001");
  // The peripheral advertises every 1.0 s, so scanning for 1.5 s of clock time delivers at least
  // one advertisement.
  bt::VirtualPeripheral device{sensor};
  device.advertiseInterval = 1.0;
  device.advertisement[bt::advertisement::kLocalName] = std::string("Thermo");
  engine.radio.addPeripheral(device);
  plugin.startScan("", "F");
  ASSERT_EQ(last(), (Outcome{0, "No error"}));
  clock.advanceSeconds(1.5);
  // The empty sync on the delegate's queue waits until the work queued before it has run, so the
  // discovery is visible to the lookups below.
  plugin.centralDelegate().queue().sync([] {});

  EXPECT_EQ(plugin.get("uuid", "Thermo"), sensor.text());
  EXPECT_EQ(plugin.get("devicename", sensor.text()), "Thermo");
  // An unknown name returns "?" with -11 for both uuid and devicename.
  EXPECT_EQ(plugin.get("uuid", "Nobody"), "?");
  EXPECT_EQ(last(), (Outcome{-11, "Unknown device"}));
  EXPECT_EQ(plugin.get("devicename", "Nobody"), "?");
  EXPECT_EQ(last().code, -11);
  // By name or by identifier: the same document.
  const json byName = json::parse(plugin.get("status", "Thermo"));
  EXPECT_EQ(last(), (Outcome{0, "No error"}));
  EXPECT_EQ(byName, json::parse(R"({"UUID":")" + sensor.text() + R"(","name":"Thermo",
      "relationship":"discoveredPeripheral","subscribedFor":[],"authorizationLevel":0})"));
  EXPECT_EQ(json::parse(plugin.get("status", sensor.text())), byName);
  EXPECT_EQ(json::parse(plugin.get("status"))["isScanning"], true);
  // Being discovered is not enough for remoteprofile. It needs a connection, otherwise it fails
  // with -30.
  EXPECT_EQ(plugin.get("remoteprofile", sensor.text()), "?");
  EXPECT_EQ(last(), (Outcome{-30, "Device is not connected"}));
}

TEST_F(Selectors, AuthorizationLevels) {
  loadProfile();
  // Before the central has made any request it is not known, so the message carries its ID.
  plugin.setForDevice("authorization", kCentralID, "1");
  EXPECT_EQ(last(), (Outcome{-11, kCentralID + " is not a UUID of a known central device"}));
  centrals.read(kCentral, k180D, k2A38);
  centrals.settle();
  // Accepted values are decimal digits with an optional leading '+' and leading zeros, up to the
  // 64-bit signed maximum. Rejected values include a minus sign, a fraction, empty text,
  // surrounding spaces, a lone or doubled sign, a hex prefix, a non-ASCII digit, and one past the
  // maximum.
  for (const char* good : {"3", "+3", "007", "0", "9223372036854775807"}) {
    plugin.setForDevice("authorization", kCentralID, good);
    EXPECT_EQ(last(), (Outcome{0, "No error"})) << good;
  }
  for (const char* bad :
       {"-1", "3.0", "", "3 ", " 3", "+", "+-3", "0x3", "٣", "9223372036854775808"}) {
    plugin.setForDevice("authorization", kCentralID, bad);
    EXPECT_EQ(last(), (Outcome{-50, "Invalid authorization level"})) << bad;
  }
  plugin.setForDevice("authorization", kCentralID, "007");
  // "007" is stored as the number 7.
  EXPECT_EQ(json::parse(plugin.get("status", kCentralID))["authorizationLevel"], 7);
}

TEST_F(Selectors, LocalValueArgumentsKeepTheirOrder) {
  loadProfile();
  // The arguments are service, characteristic, format, then value. The hex text "0a" is the single
  // byte 10, which reads back as "10" in uint8.
  plugin.setLocalChar("180D", "2A38", "hex", "0a");
  EXPECT_EQ(last(), (Outcome{0, "No error"}));
  EXPECT_EQ(plugin.getLocalChar("180D", "2A38", "hex"), "0a");
  EXPECT_EQ(plugin.getLocalChar("180D", "2A38", "uint8"), "10");
}

// A world file's central acts once the solution advertises; its requests start the
// solution's scripts in the file that set the profile.
TEST_F(Selectors, WorldCentralDrivesThePeripheralThroughTheFacade) {
  // The central writes at 200 ms and reads at 400 ms, both on the profile's 2A39. The hex value
  // 6869 becomes the two bytes checked below.
  const std::string world = R"({"centrals":[{"id":")" + kCentralID + R"(","maxUpdateLength":20,
      "actions":[{"afterMs":200,"do":"write","service":"180D","characteristic":"2A39",
                  "value":"6869","offset":0},
                 {"afterMs":400,"do":"read","service":"180D","characteristic":"2A39"}]}]})";
  // loadText returns an empty string on success.
  ASSERT_EQ(bt::SimWorld::loadText(world, engine.radio), "");
  plugin.set("localprofile", R"([{"UUID":"180D","characteristics":[{"UUID":"2A39",
      "properties":"read|write","afterWrite":"Wrote","afterRead":"WasRead"}]}])",
             "Solution.fmp12");
  ASSERT_EQ(last(), (Outcome{0, "No error"}));
  plugin.startAdvertising("displayname=Halyon");
  ASSERT_EQ(last(), (Outcome{0, "No error"}));
  // Advancing 0.5 s passes both action times, so there are two answers, and answers()[1] belongs
  // to the read.
  clock.advanceSeconds(0.5);
  centrals.settle();
  ASSERT_EQ(centrals.answers().size(), 2u);
  EXPECT_EQ(centrals.answers()[1].value, (bt::Bytes{'h', 'i'}));
  EXPECT_EQ(plugin.getLocalChar("180D", "2A39", "utf-8"), "hi");
  engine.scripts.drain();
  std::vector<std::string> started;
  // With the interval at 0, dequeueScriptIfTime hands out each queued script back to back. The
  // loop ends when it returns nothing.
  engine.scripts.setMinExecutionInterval(0);
  while (auto script = engine.scripts.dequeueScriptIfTime()) {
    started.push_back(script->file_name + "/" + script->script_name + ":" +
                      script->script_parameters);
  }
  // Each script runs in the file that set the profile. Its parameter is the central's ID and the
  // value, joined by "\r", and both scripts run in event order.
  EXPECT_EQ(started, (std::vector<std::string>{"Solution.fmp12/Wrote:" + kCentralID + "\rhi",
                                               "Solution.fmp12/WasRead:" + kCentralID + "\rhi"}));
}

}  // namespace
