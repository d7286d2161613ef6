/*
 * Unit tests for the parts of discovery that need no radio. They cover reading a raw advertisement
 * into fields, checking those fields against scan filters, and writing discovery records into the
 * devices JSON document. readAdvertisement takes a device ID, the peripheral's own name and the
 * advertisement map, and yields AdvertisedFields. passesFilters compares those fields with
 * ScanOptions. DiscoveryJSON, devicesDocument and appendJSONString turn stored Discovery records
 * into text, checked against nlohmann's own dump and encodeDocument for ill-formed UTF-8,
 * non-finite numbers and hundreds of mixed records. Most tests are tables run row by row, with the
 * row number traced.
 */
#include "ble_engine/central/Discovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <regex>
#include <vector>

#include <nlohmann/json.hpp>

#include "ble_engine/documents/DiscoveryJSON.h"
#include "ble_engine/documents/JSONDocument.h"

namespace {

using ble::AdvertisedFields;
using ble::readAdvertisement;
using testing::ElementsAre;
namespace adv = bt::advertisement;

constexpr const char* kID = "0A1B2C3D-0000-4000-8000-000000000001";

TEST(ReadAdvertisement, Name) {
  // An advertised text name wins over the peripheral's name, and a non-text value falls back to
  // it. A name equal to the device's own ID counts as none from either source, and an empty name
  // is kept. Each byte that is not valid UTF-8 becomes a replacement sequence, so the two-byte
  // overlong pair becomes two of them.
  const struct {
    bt::AdvertisementData data;
    std::optional<std::string> peripheralName;
    std::optional<std::string> name;
  } cases[] = {
      {{{adv::kLocalName, std::string("Thermo")}}, "Other", "Thermo"},
      {{}, "Known Name", "Known Name"},
      {{}, std::nullopt, std::nullopt},
      {{{adv::kLocalName, 42.0}}, "Known Name", "Known Name"},  // not text: not a name
      {{{adv::kLocalName, std::string(kID)}}, std::nullopt, std::nullopt},
      {{}, std::string(kID), std::nullopt},
      {{{adv::kLocalName, std::string("")}}, std::nullopt, ""},
      {{{adv::kLocalName, std::string("Th\xFF"
                                      "ermo")}},
       std::nullopt,
       "Th\xEF\xBF\xBD"
       "ermo"},
      {{}, std::string("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (std::size_t row = 0; row < std::size(cases); ++row) {
    SCOPED_TRACE(::testing::Message() << "case " << row);
    const auto& c = cases[row];
    // The peripheral name is streamed on failure to tell rows apart beyond their number.
    EXPECT_EQ(readAdvertisement(kID, c.peripheralName, c.data).name, c.name)
        << c.peripheralName.value_or("(none)");
  }
}

TEST(ReadAdvertisement, VendorIsTheFirstTwoBytesLeastSignificantFirst) {
  // The vendor is bytes 0 and 1 read low byte first, so 34 12 gives 0x1234. Extra bytes are
  // ignored, and fewer than two bytes, or manufacturer data given as text, give no vendor.
  const struct {
    bt::AdvertisementValue manufacturerData;
    std::optional<std::uint16_t> vendor;
  } cases[] = {
      {bt::Bytes{0x4C, 0x00}, 76},         {bt::Bytes{0x4C, 0x00, 0x02, 0x15}, 76},
      {bt::Bytes{0x34, 0x12}, 0x1234},     {bt::Bytes{0xFF, 0xFF}, 0xFFFF},
      {bt::Bytes{0x4C}, std::nullopt},     {bt::Bytes{}, std::nullopt},
      {std::string("4c00"), std::nullopt},
  };
  for (std::size_t row = 0; row < std::size(cases); ++row) {
    SCOPED_TRACE(::testing::Message() << "case " << row);
    const auto& c = cases[row];
    EXPECT_EQ(readAdvertisement(kID, std::nullopt, {{adv::kManufacturerData, c.manufacturerData}})
                  .vendorID,
              c.vendor);
  }
  // With no manufacturer data at all there is no vendor either.
  EXPECT_EQ(readAdvertisement(kID, std::nullopt, {}).vendorID, std::nullopt);
}

TEST(ReadAdvertisement, ConnectableOnlyForTheNumberOne) {
  // 2.0, the text "1" and a missing key all read as not connectable.
  const struct {
    std::optional<bt::AdvertisementValue> value;
    bool connectable;
  } cases[] = {
      {1.0, true}, {0.0, false}, {2.0, false}, {std::string("1"), false}, {std::nullopt, false},
  };
  for (std::size_t row = 0; row < std::size(cases); ++row) {
    SCOPED_TRACE(::testing::Message() << "case " << row);
    const auto& c = cases[row];
    bt::AdvertisementData data;
    if (c.value) data[adv::kIsConnectable] = *c.value;
    EXPECT_EQ(readAdvertisement(kID, std::nullopt, data).connectable, c.connectable);
  }
}

TEST(ReadAdvertisement, ServicesAndServiceData) {
  const auto uuid = [](const char* text) { return *bt::UUID::parse(text); };
  // The long form of a 16-bit UUID is shortened to four digits, the short form stays short, and
  // other UUIDs are written in full in upper case. Service data bytes become lower-case hex, so 01
  // 0A gives 010a.
  const auto fields = readAdvertisement(
      kID, std::nullopt,
      {{adv::kServiceUUIDs,
        std::vector<bt::UUID>{uuid("180F"), uuid("0000180D-0000-1000-8000-00805F9B34FB"),
                              uuid("6e400001-b5a3-f393-e0a9-e50e24dcca9e")}},
       {adv::kServiceData, std::map<bt::UUID, bt::Bytes>{{uuid("180F"), {0x01, 0x0A}}}}});
  ASSERT_TRUE(fields.serviceUUIDs.has_value());
  EXPECT_THAT(*fields.serviceUUIDs,
              ElementsAre("180F", "180D", "6E400001-B5A3-F393-E0A9-E50E24DCCA9E"));
  EXPECT_EQ(fields.serviceData, (std::map<std::string, std::string>{{"180F", "010a"}}));

  // An empty service list stays present but empty. Service data of the wrong kind, plain bytes
  // instead of a map, gives an empty map.
  const auto empty = readAdvertisement(
      kID, std::nullopt,
      {{adv::kServiceUUIDs, std::vector<bt::UUID>{}}, {adv::kServiceData, bt::Bytes{0x01}}});
  EXPECT_EQ(empty.serviceUUIDs, std::vector<std::string>{});
  EXPECT_TRUE(empty.serviceData.empty());
  // A service list of the wrong kind is absent rather than empty.
  const auto wrongKind =
      readAdvertisement(kID, std::nullopt, {{adv::kServiceUUIDs, std::string("180D")}});
  EXPECT_FALSE(wrongKind.serviceUUIDs.has_value());
}

TEST(PassesFilters, EachFilterOnlyWhenSet) {
  // Builds fields and options with only the three members the filters look at.
  const auto fields = [](std::optional<std::string> name, std::optional<std::uint16_t> vendor,
                         bool connectable) {
    AdvertisedFields f;
    f.name = std::move(name);
    f.vendorID = vendor;
    f.connectable = connectable;
    return f;
  };
  const auto options = [](std::optional<std::string> name, std::optional<std::uint16_t> vendor,
                          std::optional<bool> connectable) {
    ble::ScanOptions o;
    o.filterByName = std::move(name);
    o.filterByVendorID = vendor;
    o.filterByConnectability = connectable;
    return o;
  };
  // The name filter is a case-sensitive prefix, so Therm passes Thermo and Therm but not therm or
  // A Thermo, and a missing name fails it. The vendor must match exactly, and a missing one fails.
  // A connectability filter of false asks for non-connectable devices, and all filters that are
  // set must pass together.
  const struct {
    ble::ScanOptions options;
    AdvertisedFields fields;
    bool passes;
  } cases[] = {
      {options(std::nullopt, std::nullopt, std::nullopt), fields(std::nullopt, std::nullopt, false),
       true},
      {options("Therm", std::nullopt, std::nullopt), fields("Thermo", std::nullopt, false), true},
      {options("Therm", std::nullopt, std::nullopt), fields("Therm", std::nullopt, false), true},
      {options("Therm", std::nullopt, std::nullopt), fields("therm", std::nullopt, false), false},
      {options("Therm", std::nullopt, std::nullopt), fields("A Thermo", std::nullopt, false),
       false},
      {options("Therm", std::nullopt, std::nullopt), fields(std::nullopt, std::nullopt, false),
       false},
      {options(std::nullopt, 76, std::nullopt), fields(std::nullopt, 76, false), true},
      {options(std::nullopt, 76, std::nullopt), fields(std::nullopt, 89, false), false},
      {options(std::nullopt, 76, std::nullopt), fields(std::nullopt, std::nullopt, false), false},
      {options(std::nullopt, std::nullopt, true), fields(std::nullopt, std::nullopt, true), true},
      {options(std::nullopt, std::nullopt, true), fields(std::nullopt, std::nullopt, false), false},
      {options(std::nullopt, std::nullopt, false), fields(std::nullopt, std::nullopt, false), true},
      {options("Therm", 76, true), fields("Thermo", 76, true), true},
      {options("Therm", 76, true), fields("Thermo", 76, false), false},
  };
  for (std::size_t row = 0; row < std::size(cases); ++row) {
    SCOPED_TRACE(::testing::Message() << "case " << row);
    EXPECT_EQ(ble::passesFilters(cases[row].options, cases[row].fields), cases[row].passes);
  }
}

ble::Discovery sample() {
  ble::Discovery d;
  // -55.5 is exact as a float, so the written number compares equal to the double -55.5.
  d.RSSI = -55.5f;
  d.timestamp = std::chrono::system_clock::now();
  d.name = "Thermo";
  d.vendorID = 76;
  d.serviceUUIDs = std::vector<std::string>{"180D"};
  d.connectable = true;
  d.serviceData = std::map<std::string, std::string>{{"180F", "64"}};
  return d;
}

// Ordered JSON keeps insertion order, so the keys show the order in which the members were
// written.
std::vector<std::string> keys(const nlohmann::ordered_json& object) {
  std::vector<std::string> names;
  for (const auto& [key, value] : object.items()) names.push_back(key);
  return names;
}

TEST(DiscoveryJSON, MembersInDeclaredOrder) {
  const auto object = ble::DiscoveryJSON::from(kID, sample()).toJSON();
  EXPECT_THAT(keys(object), ElementsAre("UUID", "name", "RSSI", "timestamp", "vendorID",
                                        "connectable", "serviceUUIDs", "serviceData"));
  EXPECT_EQ(object["UUID"], kID);
  EXPECT_EQ(object["RSSI"], -55.5);
  EXPECT_EQ(object["vendorID"], 76);
  EXPECT_EQ(object["connectable"], true);
  EXPECT_EQ(object["serviceUUIDs"], nlohmann::ordered_json::array({"180D"}));
  EXPECT_EQ(object["serviceData"]["180F"], "64");
}

TEST(DiscoveryJSON, AbsentAndEmptyMembersAreLeftOut) {
  ble::Discovery d = sample();
  d.name.reset();
  d.vendorID.reset();
  d.connectable = false;
  d.serviceUUIDs = std::vector<std::string>{};
  d.serviceData = std::map<std::string, std::string>{};
  const auto object = ble::DiscoveryJSON::from(kID, d).toJSON();
  // An absent name and vendor, and empty lists or maps, are omitted, while connectable is still
  // written when false.
  EXPECT_THAT(keys(object), ElementsAre("UUID", "RSSI", "timestamp", "connectable"));
  EXPECT_EQ(object["connectable"], false);
  // Absent lists give the same members as empty ones.
  d.serviceUUIDs.reset();
  d.serviceData.reset();
  EXPECT_THAT(keys(ble::DiscoveryJSON::from(kID, d).toJSON()),
              ElementsAre("UUID", "RSSI", "timestamp", "connectable"));
}

TEST(DiscoveryJSON, DocumentIsAPrettyPrintedArrayThatSurvivesBadText) {
  // An empty map gives a bare [] with no newlines. Otherwise the array is pretty-printed with a
  // two-space indent, checked here as a prefix through rfind at position 0.
  EXPECT_EQ(ble::devicesDocument({}), "[]");
  ble::Discovery d = sample();
  d.name = "Bad \xFF name";  // cannot happen through discovery, which sanitises
  const std::string text = ble::devicesDocument({{kID, d}});
  EXPECT_EQ(text.rfind("[\n  {\n    \"UUID\": \"0A1B2C3D-", 0), 0u) << text;
  const auto parsed = nlohmann::json::parse(text);
  // The writer replaces the bad byte instead of failing.
  EXPECT_EQ(parsed[0]["name"], "Bad \xEF\xBF\xBD name");
}

using namespace std::string_literals;

// Texts that take every path of the string writer: plain, escaped, valid multi-byte, and
// ill-formed sequences of each kind, which the library's own replacement must handle.
const std::vector<std::string> kAwkwardTexts = {
    "",
    "Thermo",
    "quote \" backslash \\ slash /",
    "\b\f\n\r\t",
    "nul \0 and \x01\x1F\x7F"s,
    "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
    "bad \xFF byte",
    "lone continuation \x80 byte",
    "truncated \xE2\x82",
    "truncated at the end \xF0\x9F\x98",
    "overlong \xC0\xAF and \xE0\x80\xAF",
    "surrogate \xED\xA0\x80",
    "beyond range \xF4\x90\x80\x80",
    "\xC3\xA9\xFF\xC3\xA9",
};

TEST(DiscoveryJSON, StringsAreWrittenAsTheLibraryDumpsThem) {
  for (const std::string& text : kAwkwardTexts) {
    SCOPED_TRACE(testing::PrintToString(text));
    // Starting from "x" checks that the writer appends to existing text rather than replacing it.
    std::string written = "x";
    ble::appendJSONString(written, text);
    std::string expected = "x";
    // Compact output, with non-ASCII kept as UTF-8 and ill-formed bytes replaced, is the form the
    // writer must match.
    expected += nlohmann::ordered_json(text).dump(-1, ' ', false,
                                                  nlohmann::ordered_json::error_handler_t::replace);
    EXPECT_EQ(written, expected);
  }
}

TEST(DiscoveryJSON, LargeDocumentIsTheOneBuiltAsJSONValues) {
  // The list includes NaN and negative infinity, so the direct writer must treat non-finite
  // numbers exactly as the value-building path does.
  const std::vector<float> rssis = {-55.5f,     -60.0f, -42.3f, 0.0f, -127.0f, 1e-7f,
                                    -99.99f,    3.4e38f, std::numeric_limits<float>::quiet_NaN(),
                                    -std::numeric_limits<float>::infinity()};
  ble::DiscoveryMap devices;
  // The index spreads the fields. Multiples of 7 get no name, multiples of 3 no vendor, and
  // multiples of 5 leave connectable at its default. Service lists are absent, empty or filled
  // according to i mod 4, and service data according to i mod 6.
  for (std::size_t i = 0; i < 300; ++i) {
    ble::Discovery d;
    d.RSSI = rssis[i % rssis.size()];
    d.timestamp = std::chrono::system_clock::now() - std::chrono::hours(i);
    if (i % 7 != 0) d.name = kAwkwardTexts[i % kAwkwardTexts.size()];
    // The product wraps to 16 bits, so 299 gives 76843 - 65536 = 11307.
    if (i % 3 != 0) d.vendorID = static_cast<std::uint16_t>(i * 257);
    if (i % 5 != 0) d.connectable = i % 2 == 0;
    if (i % 4 == 1) d.serviceUUIDs = std::vector<std::string>{};
    if (i % 4 >= 2) {
      d.serviceUUIDs = std::vector<std::string>{"180D", kAwkwardTexts[(i + 3) % kAwkwardTexts.size()]};
    }
    if (i % 6 == 1) d.serviceData = std::map<std::string, std::string>{};
    if (i % 6 >= 3) {
      d.serviceData = std::map<std::string, std::string>{
          {"180F", "64"}, {kAwkwardTexts[i % kAwkwardTexts.size()], "0a0b"}};
    }
    char id[40];
    // IDs end in the index as twelve upper-case hex digits, so 255 ends in 0000000000FF. Both
    // sides walk the same map, so record order matches.
    std::snprintf(id, sizeof id, "0A1B2C3D-0000-4000-8000-%012zX", i);
    devices.emplace(id, std::move(d));
  }
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& [id, discovery] : devices) {
    array.push_back(ble::DiscoveryJSON::from(id, discovery).toJSON());
  }
  // The direct text writer must give, byte for byte, what building JSON values and encoding them
  // gives.
  EXPECT_EQ(ble::devicesDocument(devices), ble::encodeDocument(array));

  // Lists and maps that are present but empty, which discovery never makes.
  for (const auto& [id, discovery] : devices) {
    // Forcing present but empty members exercises the writer's omit path for them. appendTo writes
    // one indented element without brackets, so wrapping it gives a one-element document. Only the
    // first record is checked.
    ble::DiscoveryJSON record = ble::DiscoveryJSON::from(id, discovery);
    record.serviceUUIDs = std::vector<std::string>{};
    record.serviceData = std::map<std::string, std::string>{};
    std::string written;
    record.appendTo(written);
    EXPECT_EQ("[\n" + written + "\n]",
              ble::encodeDocument(nlohmann::ordered_json::array({record.toJSON()})));
    break;
  }
}

TEST(DiscoveryJSON, TimestampIsShortDateAndMediumTime) {
  // Only the shape is checked, because the text depends on the current time and zone. It must be
  // one- or two-digit date parts with a two-digit year, then hours, minutes, seconds and AM or PM.
  const std::string text = ble::formatTimestamp(std::chrono::system_clock::now());
  EXPECT_TRUE(
      std::regex_match(text, std::regex(R"(\d{1,2}/\d{1,2}/\d{2}, \d{1,2}:\d{2}:\d{2} (AM|PM))")))
      << text;
}

}  // namespace
