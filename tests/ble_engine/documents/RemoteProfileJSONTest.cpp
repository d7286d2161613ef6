/*
 * Checks the JSON form of a remote profile: propertyString turns a characteristic property bitmask
 * into words, remoteProfileDocument writes a list of ServiceJSON as a pretty-printed array, and
 * the same types read back through nlohmann's get. ordered_json keeps parsed keys in the order of
 * the text, so the tests can check the order the writer emits.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ble_engine/documents/RemoteProfileJSON.h"

using ble::CharacteristicJSON;
using ble::ServiceJSON;
using json = nlohmann::ordered_json;

namespace {

// Words come out in the order read, write, writeWithoutResponse, notify, whatever the bit order.
// Bits 0x01, 0x20, 0x40 and 0x80 are dropped, so 0x1E gives all four words and 0x20 gives the
// empty string.
TEST(RemoteProfileJSON, PropertyWordsInFixedOrderAndOnlyFourBits) {
  EXPECT_EQ(ble::propertyString(0x02 | 0x10), "read|notify");
  EXPECT_EQ(ble::propertyString(0x08 | 0x04), "write|writeWithoutResponse");
  EXPECT_EQ(ble::propertyString(0x1E), "read|write|writeWithoutResponse|notify");
  EXPECT_EQ(ble::propertyString(0x20), "");  // indicate only
  EXPECT_EQ(ble::propertyString(0x01 | 0x40 | 0x80 | 0x10), "notify");
  EXPECT_EQ(ble::propertyString(0), "");
}

TEST(RemoteProfileJSON, MembersInDeclaredOrderAbsentOnesLeftOut) {
  const std::vector<ServiceJSON> profile = {
      {"180D", "Heart Rate",
       std::vector<CharacteristicJSON>{{"2A37", "Heart Rate Measurement", "notify"},
                                       {"2A39", std::nullopt, "write"}}},
      {"1234", std::nullopt, std::vector<CharacteristicJSON>{}},
  };
  const std::string text = ble::remoteProfileDocument(profile);
  const json parsed = json::parse(text);
  ASSERT_EQ(parsed.size(), 2u);
  std::vector<std::string> keys;
  for (const auto& item : parsed[0].items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"UUID", "alias", "characteristics"}));
  keys.clear();
  for (const auto& item : parsed[0]["characteristics"][0].items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"UUID", "alias", "properties"}));
  // An absent alias is left out of the object, not written as null.
  EXPECT_FALSE(parsed[0]["characteristics"][1].contains("alias"));
  EXPECT_FALSE(parsed[1].contains("alias"));
  EXPECT_EQ(parsed[1]["characteristics"], json::array());
  EXPECT_NE(text.find('\n'), std::string::npos);  // pretty-printed
  // An empty profile is written compactly, with no newline.
  EXPECT_EQ(ble::remoteProfileDocument({}), "[]");
}

TEST(RemoteProfileJSON, ReadsBackWithRequiredAndOptionalMembers) {
  const ServiceJSON service{"180F", std::nullopt,
                            std::vector<CharacteristicJSON>{{"2A19", "Battery Level", "read"}}};
  EXPECT_EQ(json::parse(ble::remoteProfileDocument({service}))[0].get<ServiceJSON>(), service);
  // When reading, a service needs only its UUID. A characteristic without properties throws, and
  // so does a service without a UUID.
  EXPECT_EQ(json::parse(R"({"UUID":"180F"})").get<ServiceJSON>(),
            (ServiceJSON{"180F", std::nullopt, std::nullopt}));
  EXPECT_THROW(json::parse(R"({"UUID":"2A19"})").get<CharacteristicJSON>(), json::exception);
  EXPECT_THROW(json::parse(R"({"alias":"x"})").get<ServiceJSON>(), json::exception);
}

TEST(RemoteProfileJSON, InvalidUtf8IsReplacedNotThrown) {
  const ServiceJSON service{"180F", std::string("bad\xff"), std::vector<CharacteristicJSON>{}};
  const std::string text = ble::remoteProfileDocument({service});
  EXPECT_NE(text.find("bad\xef\xbf\xbd"), std::string::npos);
}

}  // namespace
