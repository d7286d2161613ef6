/*
 * Checks parseScanOptions, the Bluetooth UUID reader and the shared line splitter. Scan options
 * follow the same grammar as the other option texts: lines are split on carriage returns,
 * options::keyValue cuts each line into key and value, keys are matched after Unicode
 * lower-casing, and values are checked per key. The first bad line decides the error, which
 * carries kWrongParameters and a message that repeats the key as written. ondiscovery is bound
 * through the fixture's ScriptBinder, so its script carries the file name Inventory.fmp12.
 */
#include "ble_engine/options/ScanOptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "ble_engine/options/OptionLines.h"
#include "ble_engine/scripts/ScriptScheduler.h"
#include "log/LineSink.h"

namespace {

namespace Errors = ble::Errors;

using ble::ScanOptions;

class ScanOptionsTest : public testing::Test {
 protected:
  ble::Result<ScanOptions, ble::Status> parse(std::string_view text) {
    return ble::parseScanOptions(text, binder);
  }

  // One capture sink serves as both system log and script output; the system clock is enough
  // because nothing here waits on time.
  logging::CaptureSink log;
  ble::ScriptScheduler scheduler{dispatch::systemClock(), log};
  ble::ScriptBinder binder{scheduler, log, "Inventory.fmp12", "UTF-8"};
};

TEST_F(ScanOptionsTest, EmptyTextGivesTheDefaults) {
  const auto parsed = parse("");
  ASSERT_TRUE(parsed.ok());
  const ScanOptions& o = parsed.value();
  EXPECT_EQ(o.minRSSI, -100.0f);
  EXPECT_TRUE(o.makeUpdates);
  EXPECT_FALSE(o.stopAfter || o.filterByName || o.filterByVendorID || o.filterByServices ||
               o.obsoleteAfter || o.onDiscovery || o.filterByConnectability);
}

TEST_F(ScanOptionsTest, AcceptedTexts) {
  // Dereferences the parse result unchecked, so it is only given well-formed UUID text.
  const auto uuid = [](const char* text) { return *bt::UUID::parse(text); };
  // Each row carries a predicate because each key sets a different field. The rows show that keys
  // differ on clearing. never clears an earlier value, and so does an empty ondiscovery. An empty
  // filterbyname leaves an earlier value in place, and so does any for filterbyvendorid. -0 is
  // stored as positive zero and the float maximum is accepted. A later filterbyservice replaces
  // the list rather than adding to it, and its value is trimmed of spaces.
  const struct {
    const char* options;
    std::function<bool(const ScanOptions&)> holds;
  } cases[] = {
      {"stopafter=5", [](auto& o) { return o.stopAfter == 5.0; }},
      {"StopAfter=10", [](auto& o) { return o.stopAfter == 10.0; }},
      {"stopafter=0", [](auto& o) { return o.stopAfter == 0.0; }},
      {"stopafter=-0", [](auto& o) { return o.stopAfter == 0.0 && !std::signbit(*o.stopAfter); }},
      {"stopafter=NEVER", [](auto& o) { return !o.stopAfter; }},
      {"stopafter=5\rstopafter=never", [](auto& o) { return !o.stopAfter; }},
      {"stopafter=0.1", [](auto& o) { return o.stopAfter == static_cast<double>(0.1f); }},
      {"stopafter=1e1", [](auto& o) { return o.stopAfter == 10.0; }},
      {"stopafter=.5", [](auto& o) { return o.stopAfter == 0.5; }},
      {"stopafter=+3", [](auto& o) { return o.stopAfter == 3.0; }},
      {"stopafter=0x1p3", [](auto& o) { return o.stopAfter == 8.0; }},
      {"stopafter=3.4028234e38",
       [](auto& o) { return o.stopAfter == std::numeric_limits<float>::max(); }},
      {"minrssi=-70", [](auto& o) { return o.minRSSI == -70.0f; }},
      {"minrssi=-70=", [](auto& o) { return o.minRSSI == -70.0f; }},
      {"minrssi==-70", [](auto& o) { return o.minRSSI == -70.0f; }},
      {"=minrssi=-70", [](auto& o) { return o.minRSSI == -70.0f; }},
      {"filterbyname=Heart Rate", [](auto& o) { return o.filterByName == "Heart Rate"; }},
      {"filterbyname=", [](auto& o) { return !o.filterByName; }},
      {"filterbyname=Therm\rfilterbyname=", [](auto& o) { return o.filterByName == "Therm"; }},
      {"filterbyvendorid=76", [](auto& o) { return o.filterByVendorID == 76; }},
      {"filterbyvendorid=+76", [](auto& o) { return o.filterByVendorID == 76; }},
      {"filterbyvendorid=-0", [](auto& o) { return o.filterByVendorID == 0; }},
      {"filterbyvendorid=65535", [](auto& o) { return o.filterByVendorID == 65535; }},
      {"filterbyvendorid=ANY", [](auto& o) { return !o.filterByVendorID; }},
      {"filterbyvendorid=76\rfilterbyvendorid=any",
       [](auto& o) { return o.filterByVendorID == 76; }},
      {"filterbyservice=180D",
       [&](auto& o) { return o.filterByServices == std::vector<bt::UUID>{uuid("180D")}; }},
      {"filterbyservice=180d\rFilterByService=0000180F-0000-1000-8000-00805F9B34FB",
       [&](auto& o) { return o.filterByServices == std::vector<bt::UUID>{uuid("180F")}; }},
      {"filterbyservice= 180d ",
       [&](auto& o) { return o.filterByServices == std::vector<bt::UUID>{uuid("180D")}; }},
      {"filterbyservice=", [](auto& o) { return !o.filterByServices; }},
      {"filterbyconnectability=Connectable",
       [](auto& o) { return o.filterByConnectability == true; }},
      {"filterbyconnectability=NOTCONNECTABLE",
       [](auto& o) { return o.filterByConnectability == false; }},
      {"filterbyconnectability=any", [](auto& o) { return !o.filterByConnectability; }},
      {"makeupdates=FALSE", [](auto& o) { return !o.makeUpdates; }},
      {"makeupdates=false\rmakeupdates=True", [](auto& o) { return o.makeUpdates; }},
      // The Kelvin sign lower-cases to "k".
      {"MA\u212AEUPDATES=false", [](auto& o) { return !o.makeUpdates; }},
      {"obsoleteafter=10", [](auto& o) { return o.obsoleteAfter == 10.0; }},
      {"obsoleteafter=never", [](auto& o) { return !o.obsoleteAfter; }},
      {"ondiscovery=Device Found",
       [](auto& o) {
         // ondiscovery binds the named script to the binder's file.
         return o.onDiscovery && o.onDiscovery->sName == "Device Found" &&
                o.onDiscovery->fName == "Inventory.fmp12";
       }},
      {"ondiscovery=Device Found\rondiscovery=", [](auto& o) { return !o.onDiscovery; }},
      {"minrssi=-80\rstopafter=2\rmakeupdates=false",
       [](auto& o) { return o.minRSSI == -80.0f && o.stopAfter == 2.0 && !o.makeUpdates; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "options: " << ::testing::PrintToString(c.options));
    const auto parsed = parse(c.options);
    EXPECT_TRUE(parsed.ok()) << parsed.error().message.value_or("");
    if (!parsed.ok()) continue;
    EXPECT_TRUE(c.holds(parsed.value()));
  }
}

TEST_F(ScanOptionsTest, RejectedTextsSayWhy) {
  // Numbers refuse surrounding spaces, trailing units, infinities and NaN. stopafter also refuses
  // 1e39, which is infinite as a float, and durations refuse negatives. Vendor IDs are decimal
  // from 0 to 65535, and makeupdates takes only true or false. The Kelvin sign folds, so its key
  // reaches the makeupdates value check, while the long s stays itself and leaves its key unknown.
  const struct {
    const char* options;
    const char* message;
  } cases[] = {
      {"stopafter=5\r", "Invalid format for scan option"},
      {"\rstopafter=5", "Invalid format for scan option"},
      {"stopafter=5\r\rminrssi=-70", "Invalid format for scan option"},
      {"stopafter", "Invalid format for scan option"},
      {"a=b=c", "Invalid format for scan option"},
      {"=5", "Invalid format for scan option"},
      {"=", "Invalid format for scan option"},
      {"StopAfter=abc", "Invalid StopAfter value"},
      {"stopafter=-1", "Invalid stopafter value"},
      {"stopafter=inf", "Invalid stopafter value"},
      {"stopafter=nan", "Invalid stopafter value"},
      {"stopafter=1e39", "Invalid stopafter value"},  // beyond a float: infinite
      {"stopafter=5s", "Invalid stopafter value"},
      {"stopafter= 5", "Invalid stopafter value"},
      {"stopafter=5 ", "Invalid stopafter value"},
      {"stopafter=", "Invalid stopafter value"},
      {"minrssi=nan", "Invalid minrssi value"},
      {"minrssi=", "Invalid minrssi value"},
      {"MinRSSI=-inf", "Invalid MinRSSI value"},
      {"filterbyvendorid=0x4C", "Invalid filterbyvendorid value"},
      {"filterbyvendorid=-1", "Invalid filterbyvendorid value"},
      {"filterbyvendorid=65536", "Invalid filterbyvendorid value"},
      {"filterbyvendorid=99999999999999999999", "Invalid filterbyvendorid value"},
      {"filterbyvendorid= 76", "Invalid filterbyvendorid value"},
      {"filterbyvendorid=+", "Invalid filterbyvendorid value"},
      {"filterbyservice=180", "Invalid filterbyservice value"},
      {"filterbyservice=180g", "Invalid filterbyservice value"},
      {"filterbyservice=0000180d-0000", "Invalid filterbyservice value"},
      {"filterbyconnectability=maybe", "Invalid filterbyconnectability value"},
      {"makeupdates=", "Invalid makeupdates value"},
      {"makeupdates=0", "Invalid makeupdates value"},
      {"obsoleteafter=-5", "Invalid obsoleteafter value"},
      {"Colour=red", "Unknown scan option: Colour"},
      {"MA\u212AEUPDATES=0", "Invalid MA\u212AEUPDATES value"},
      {"\u017Ftopafter=5", "Unknown scan option: \u017Ftopafter"},  // long s stays itself
      {" stopafter=5", "Unknown scan option:  stopafter"},
      {"stopafter=5\r\nminrssi=-70", "Unknown scan option: \nminrssi"},
      {"stopafter=x\rColour=red", "Invalid stopafter value"},  // the first bad line wins
      {"Colour=red\rstopafter=x", "Unknown scan option: Colour"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "options: " << ::testing::PrintToString(c.options));
    const auto parsed = parse(c.options);
    EXPECT_FALSE(parsed.ok());
    if (parsed.ok()) continue;
    EXPECT_EQ(parsed.error().code, Errors::kWrongParameters);
    EXPECT_EQ(parsed.error().message, c.message);
  }
}

// bluetoothUUID trims white space, the no-break space included. It reduces a 32-bit form, or a
// full UUID on the Bluetooth base, to its short form. Short forms must be lower case, while full
// UUIDs are accepted in either case and printed in upper case. Empty or blank text and invalid
// UTF-8 give no UUID.
TEST(BluetoothUUID, AcceptsShortFormsInLowerCaseOnly) {
  const struct {
    const char* text;
    const char* uuid;  // null: rejected
  } cases[] = {
      {"180d", "180D"},
      {" 180d ", "180D"},
      {"\t180d\n", "180D"},
      {"\xC2\xA0"
       "180d",
       "180D"},  // a no-break space is white space too
      {"0000180d", "180D"},
      {"0000180D-0000-1000-8000-00805F9B34FB", "180D"},
      {"6e400001-b5a3-f393-e0a9-e50e24dcca9e", "6E400001-B5A3-F393-E0A9-E50E24DCCA9E"},
      {"180D", nullptr},
      {"0000180D", nullptr},
      {"18d", nullptr},
      {"180g", nullptr},
      {"0000180d-0000", nullptr},
      {"", nullptr},
      {"   ", nullptr},
      {"180d\xFF", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    const auto uuid = ble::bluetoothUUID(c.text);
    if (c.uuid == nullptr) {
      EXPECT_FALSE(uuid.has_value());
    } else {
      EXPECT_TRUE(uuid.has_value());
      if (!uuid) continue;
      EXPECT_EQ(uuid->text(), c.uuid);
    }
  }
}

// keyValue needs at least one '=' and drops empty pieces. One remaining piece is a key with an
// empty value, and two are key and value. No pieces or three pieces are refused, and spaces are
// kept as they are.
TEST(OptionLines, KeyValueDropsEmptyPieces) {
  const auto read = [](std::string_view line) -> std::string {
    const auto option = ble::options::keyValue(line);
    // Prints key|value so empty values stay visible, or none when the line is refused.
    return option ? option->key + "|" + option->value : "none";
  };
  EXPECT_EQ(read("key=value"), "key|value");
  EXPECT_EQ(read("key="), "key|");
  EXPECT_EQ(read("key=="), "key|");
  EXPECT_EQ(read("==key==value=="), "key|value");
  EXPECT_EQ(read(" key = value "), " key | value ");
  EXPECT_EQ(read("key"), "none");
  EXPECT_EQ(read(""), "none");
  EXPECT_EQ(read("="), "none");
  EXPECT_EQ(read("a=b=c"), "none");
}

}  // namespace
