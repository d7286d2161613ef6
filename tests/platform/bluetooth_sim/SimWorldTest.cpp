/*
 * Tests loading a simulated world from JSON into a SimRadio: its power state and each peripheral's
 * services and characteristic values. Worlds come from the sample file, from text containing
 * comments, or from a file named by an environment variable. A load returns an empty string on
 * success and otherwise a message naming the faulty member by path; a failed load leaves the
 * radio's state unchanged. radioFromEnvironment reports a bad file on standard error and still
 * returns a powered-on radio.
 */
#include "bluetooth_sim/SimWorld.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

using bt::ManagerState;
using bt::UUID;

// Upper case here, while the worlds use lower case, so the lookups must ignore case.
const bt::Identifier kFirst = *bt::Identifier::parse("0A1B2C3D-0000-4000-8000-000000000001");

TEST(SimWorld, LoadsTheSampleWorld) {
  // Starts powered off, so the poweredOn check below shows that the loaded world set the state.
  bt::SimRadio radio(ManagerState::poweredOff);
  // HALYON_SAMPLE_WORLD is a macro giving the sample file's path.
  EXPECT_EQ(bt::SimWorld::loadFile(HALYON_SAMPLE_WORLD, radio), "");
  EXPECT_EQ(radio.state(), ManagerState::poweredOn);
  EXPECT_EQ(radio.value(kFirst, UUID::fromShort(0x180D), UUID::fromShort(0x2A37)),
            (bt::Bytes{0x01, 0xAB}));
  // A characteristic given no value reads as empty bytes.
  EXPECT_EQ(radio.value(kFirst, UUID::fromShort(0x180D), UUID::fromShort(0x2A39)), bt::Bytes{});
}

TEST(SimWorld, ReadsEveryMemberWithComments) {
  bt::SimRadio radio;
  const std::string world = R"({
    "state": "unauthorized",   // comments as in the documentation are fine
    "peripherals": [ { "id": "0a1b2c3d-0000-4000-8000-000000000001",
      "services": [ { "uuid": "6e400001-b5a3-f393-e0a9-e50e24dcca9e", "characteristics": [
        { "uuid": "0000180d", "properties": ["indicate", "broadcast"], "value": "FF00" } ] } ] } ] })";
  EXPECT_EQ(bt::SimWorld::loadText(world, radio), "");
  EXPECT_EQ(radio.state(), ManagerState::unauthorized);
  // The 36-character UUID matches in either case, and the 8-digit "0000180d" equals the short form
  // 0x180D.
  EXPECT_EQ(radio.value(kFirst, *UUID::parse("6E400001-B5A3-F393-E0A9-E50E24DCCA9E"),
                        UUID::fromShort(0x180D)),
            (bt::Bytes{0xFF, 0x00}));
}

TEST(SimWorld, ErrorsNameTheMemberAndLeaveTheRadioAlone) {
  const struct {
    const char* world;
    const char* message;
  } cases[] = {
      {R"({"state": "on"})",
       "state: expected unknown, resetting, unsupported, unauthorized, "
       "poweredOff or poweredOn"},
      {R"({"peripherals": {}})", "peripherals: expected an array"},
      {R"({"peripherals": [{}]})", "peripherals[0].id: missing"},
      {R"({"peripherals": [{"id": "180D"}]})",
       "peripherals[0].id: expected a device ID (8-4-4-4-12 hex digits)"},
      {R"({"peripherals": [{"id": "0A1B2C3D-0000-4000-8000-000000000001", "rssi": "-5"}]})",
       "peripherals[0].rssi: expected a number"},
      {R"({"peripherals": [{"id": "0A1B2C3D-0000-4000-8000-000000000001",
            "advertisement": {"manufacturerData": "4c0"}}]})",
       "peripherals[0].advertisement.manufacturerData: expected an even number of hex digits"},
      {R"({"peripherals": [{"id": "0A1B2C3D-0000-4000-8000-000000000001",
            "advertisement": {"serviceUUIDs": ["180D", "xyz"]}}]})",
       "peripherals[0].advertisement.serviceUUIDs[1]: expected a UUID (4 or 8 hex digits, or the "
       "36-character form)"},
      {R"({"peripherals": [{"id": "0A1B2C3D-0000-4000-8000-000000000001",
            "advertisement": {"connectable": 1}}]})",
       "peripherals[0].advertisement.connectable: expected true or false"},
      {R"({"peripherals": [{"id": "0A1B2C3D-0000-4000-8000-000000000001",
            "services": [{"uuid": "180D", "characteristics": [{"uuid": "2A37",
              "properties": ["read", "fly"]}]}]}]})",
       "peripherals[0].services[0].characteristics[0].properties[1]: unknown property \"fly\""},
      {R"({"peripherals": [{"id": "0A1B2C3D-0000-4000-8000-000000000001",
            "advertiseIntervalMs": 0}]})",
       "peripherals[0].advertiseIntervalMs: expected milliseconds above 0 and at most one day"},
      {R"({"peripherals": [{"id": "0A1B2C3D-0000-4000-8000-000000000001", "nmae": "x"}]})",
       "peripherals[0].nmae: unknown member"},
      {R"({"peripherals": [{"id": "0A1B2C3D-0000-4000-8000-000000000001"},
                           {"id": "0a1b2c3d-0000-4000-8000-000000000001"}]})",
       "peripherals[1].id: used twice"},
  };
  for (const auto& c : cases) {
    // Each case starts powered off, so the state check below catches any partial load.
    bt::SimRadio radio(ManagerState::poweredOff);
    EXPECT_EQ(bt::SimWorld::loadText(c.world, radio), c.message) << c.world;
    EXPECT_EQ(radio.state(), ManagerState::poweredOff) << c.world;
  }
  bt::SimRadio radio;
  // The message starts with "not valid JSON: " followed by the parser's detail; rfind at position
  // 0 tests for that prefix.
  EXPECT_EQ(bt::SimWorld::loadText("{\"state\": ", radio).rfind("not valid JSON: ", 0), 0u);
  EXPECT_EQ(bt::SimWorld::loadFile("/nonexistent/world.json", radio), "cannot be read");
}

TEST(SimWorld, BadFileFromTheEnvironmentGivesAnEmptyPoweredOnRadio) {
  char path[] = "/tmp/sim-world-XXXXXX";
  // mkstemp creates the file and replaces the XXXXXX in path with a unique name.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  {
    // A separate stream that is closed at the end of the block, so the text is on disk before it
    // is read.
    std::ofstream file(path);
    // Valid JSON with a bad rssi; its poweredOff state must not take effect.
    file
        << R"({"state": "poweredOff", "peripherals": [{"id": "0A1B2C3D-0000-4000-8000-000000000001",
               "rssi": "loud"}]})";
  }
  ::setenv(bt::SimWorld::kEnvironmentVariable, path, 1);
  testing::internal::CaptureStderr();
  const auto radio = bt::SimWorld::radioFromEnvironment();
  const std::string errors = testing::internal::GetCapturedStderr();
  ::unsetenv(bt::SimWorld::kEnvironmentVariable);
  // The file and the variable are cleaned up before any assertion can end the test.
  std::remove(path);
  close(fd);

  EXPECT_EQ(radio->state(), ManagerState::poweredOn);
  EXPECT_NE(errors.find("peripherals[0].rssi: expected a number"), std::string::npos) << errors;
  // The report also names the file it came from.
  EXPECT_NE(errors.find(path), std::string::npos) << errors;
  // With the variable unset, the result is a powered-on radio as well.
  EXPECT_EQ(bt::SimWorld::radioFromEnvironment()->state(), ManagerState::poweredOn);
}

}  // namespace
