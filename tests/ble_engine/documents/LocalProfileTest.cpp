/*
 * Tests the local-profile document: loadProfile decodes JSON text into service and characteristic
 * records, isValidProfile applies the rules on UUIDs, properties, formats, protection and
 * duplicates, and encode writes records back as JSON. outcomeOf runs the two steps in that order,
 * as a caller would, and returns the first failure's message, checking that both steps fail with
 * code -50. The table test pins each decoding message and each rule message to an input, including
 * the order in which members and rules are checked. The other tests cover the UUID syntax check,
 * the key named in error messages, and the round trip through encode.
 */
#include "ble_engine/documents/LocalProfile.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace doc = ble::LocalProfileDocument;

namespace {

// One table row; `what` names the row when its expectation fails, and `text` is the document given
// to outcomeOf.
struct Case {
  const char* what;
  std::string text;
  std::string message;  // empty: the document is accepted
};

// A service 180D with one characteristic whose members are `members` (JSON text).
std::string oneCharacteristic(const std::string& members) {
  // With members `"UUID":"2A37","properties":"read"` this gives
  // `[{"UUID":"180D","characteristics":[{"UUID":"2A37","properties":"read"}]}]`.
  return R"([{"UUID":"180D","characteristics":[{)" + members + "}]}]";
}

// The first failure of loading and checking, as the caller sees it; "" when both pass.
std::string outcomeOf(const std::string& text) {
  const auto loaded = doc::loadProfile(text);
  if (!loaded) {
    EXPECT_EQ(loaded.error().code, -50);
    // A failure without a message yields text that no row expects, so it can never pass as an
    // accepted document ("").
    return loaded.error().message.value_or("<no message>");
  }
  // Rules are checked only on a document that decoded, so a decoding error always wins: in the row
  // with services "XYZW" and a second one without characteristics, the missing key is reported,
  // not the bad UUID.
  const ble::Status valid = doc::isValidProfile(loaded.value());
  if (!valid.isOk()) {
    EXPECT_EQ(valid.code, -50);
    return valid.message.value_or("<no message>");
  }
  return "";
}

TEST(LocalProfile, DocumentsAndTheirFirstFailure) {
  // Minimal valid members, extended by rows that test one optional member at a time.
  const std::string ok = R"("UUID":"2A37","properties":"read")";
  // Rows fall into accepted documents, decoding failures that name the last path step and the
  // expected type, and rule failures. Properties split on bars with empty pieces skipped and match
  // in any case; blanks are not trimmed, so "read | write" fails on "read " with its trailing
  // blank, and an unknown piece is reported lower-cased. Duplicates are judged by service and
  // characteristic UUID pairs as written, so 2A37 and 2a37 in one service pass, while one pair in
  // two services with the same UUID fails.
  const Case cases[] = {
      {"empty array", "[]", ""},
      {"service without characteristics", R"([{"UUID":"180D","characteristics":[]}])", ""},
      {"unknown members are ignored",
       R"([{"UUID":"180D","x":1,"characteristics":[{"UUID":"2A37","properties":"","y":[]}]}])", ""},
      {"null optional members count as absent",
       oneCharacteristic(ok + R"(,"protection":null,"format":null,"encrypted":null)"), ""},
      {"every member",
       oneCharacteristic(ok + R"(,"protection":2,"afterRead":"R","afterWrite":"W",)"
                              R"("afterSubscribe":"S","afterUnsubscribe":"U",)"
                              R"("format":"Hex","encrypted":true)"),
       ""},
      {"property names in any case",
       oneCharacteristic(R"("UUID":"2A37","properties":"READ|Notify")"), ""},
      {"lone and doubled bars", oneCharacteristic(R"("UUID":"2A37","properties":"|read||write|")"),
       ""},
      {"whole number spelled with a fraction", oneCharacteristic(ok + R"(,"protection":3.0)"), ""},
      {"32-bit and 128-bit UUIDs",
       R"([{"UUID":"0000180D","characteristics":[{"UUID":"0000180D-0000-1000-8000-00805F9B34FB","properties":"read"}]}])",
       ""},
      {"same characteristic in two services",
       R"([{"UUID":"180D","characteristics":[{"UUID":"2A37","properties":""}]},)"
       R"({"UUID":"180F","characteristics":[{"UUID":"2A37","properties":""}]}])",
       ""},
      {"UUIDs compare as written",
       R"([{"UUID":"180D","characteristics":[{"UUID":"2A37","properties":""},{"UUID":"2a37","properties":""}]}])",
       ""},

      {"not UTF-8", "[\"\xC3\x28\"]", "Input is not a UTF-8 string"},
      {"not JSON", "[{", "Unsupported JSON format"},
      {"object at the top", R"({"UUID":"180D","characteristics":[]})", "Unsupported JSON format"},
      {"null at the top", "null", "Unsupported JSON format"},
      {"service that is not an object", "[3]", "Type mismatch for 'Index 0' (expected Object)"},
      {"missing service UUID", R"([{"characteristics":[]}])", "Missing key 'UUID'"},
      {"missing characteristics", R"([{"UUID":"180D"}])", "Missing key 'characteristics'"},
      {"characteristics not an array", R"([{"UUID":"180D","characteristics":{}}])",
       "Type mismatch for 'characteristics' (expected Array)"},
      {"null UUID", oneCharacteristic(R"("UUID":null,"properties":"read")"),
       "Missing value for 'UUID' (expected String)"},
      {"numeric UUID", oneCharacteristic(R"("UUID":42,"properties":"read")"),
       "Type mismatch for 'UUID' (expected String)"},
      {"missing properties", oneCharacteristic(R"("UUID":"2A37")"), "Missing key 'properties'"},
      {"protection as text", oneCharacteristic(ok + R"(,"protection":"1")"),
       "Type mismatch for 'protection' (expected Int)"},
      {"protection with a fraction", oneCharacteristic(ok + R"(,"protection":1.5)"),
       "Type mismatch for 'protection' (expected Int)"},
      {"protection beyond 64 bits", oneCharacteristic(ok + R"(,"protection":9223372036854775808)"),
       "Type mismatch for 'protection' (expected Int)"},
      {"encrypted as a number", oneCharacteristic(ok + R"(,"encrypted":1)"),
       "Type mismatch for 'encrypted' (expected Bool)"},
      {"script name as a number", oneCharacteristic(ok + R"(,"afterWrite":7)"),
       "Type mismatch for 'afterWrite' (expected String)"},
      {"members fail in declared order",
       oneCharacteristic(R"("encrypted":"yes","protection":"x","UUID":"2A37","properties":"read")"),
       "Type mismatch for 'protection' (expected Int)"},
      {"decoding fails before any rule is checked",
       R"([{"UUID":"XYZW","characteristics":[]},{"UUID":"180F"}])",
       "Missing key 'characteristics'"},

      {"four letters that are not hexadecimal", R"([{"UUID":"180G","characteristics":[]}])",
       "Invalid service UUID"},
      {"32 digits without hyphens",
       R"([{"UUID":"0000180D00001000800000805F9B34FB","characteristics":[]}])",
       "Invalid service UUID"},
      {"braces", R"([{"UUID":"{0000180D-0000-1000-8000-00805F9B34FB}","characteristics":[]}])",
       "Invalid service UUID"},
      {"bad characteristic UUID", oneCharacteristic(R"("UUID":"2A3","properties":"read")"),
       "Invalid characteristic UUID"},
      {"blanks around a bar", oneCharacteristic(R"("UUID":"2A37","properties":"read | write")"),
       "Invalid characteristic property: read "},
      {"unknown property, lower-cased",
       oneCharacteristic(R"("UUID":"2A37","properties":"Indicate")"),
       "Invalid characteristic property: indicate"},
      {"unknown property, lower-cased beyond ASCII",
       oneCharacteristic(R"("UUID":"2A37","properties":"read|ÉCRIRE")"),
       "Invalid characteristic property: écrire"},
      {"a capital dotted I lower-cases to two characters",
       oneCharacteristic(R"("UUID":"2A37","properties":"WRİTE")"),
       "Invalid characteristic property: wri̇te"},
      {"unknown format", oneCharacteristic(ok + R"(,"format":"UTF8")"),
       "Invalid characteristic format"},
      {"negative protection", oneCharacteristic(ok + R"(,"protection":-1)"),
       "Protection level must be a non-negative integer"},
      {"duplicate pair",
       R"([{"UUID":"180D","characteristics":[{"UUID":"2A37","properties":""},{"UUID":"2A37","properties":"read"}]}])",
       "Duplicate characteristic UUID combination"},
      {"duplicate pair across two services of the same UUID",
       R"([{"UUID":"180D","characteristics":[{"UUID":"2A37","properties":""}]},)"
       R"({"UUID":"180D","characteristics":[{"UUID":"2A37","properties":""}]}])",
       "Duplicate characteristic UUID combination"},
      {"first rule in visiting order",
       R"([{"UUID":"180D","characteristics":[{"UUID":"bad","properties":""}]},)"
       R"({"UUID":"bad","characteristics":[]}])",
       "Invalid characteristic UUID"},
      {"rules within a characteristic in order",
       oneCharacteristic(R"("UUID":"2A37","properties":"fly","format":"x","protection":-1)"),
       "Invalid characteristic property: fly"},
  };
  // Every row runs even after one fails, and `what` labels the failing row.
  for (const Case& c : cases) {
    EXPECT_EQ(outcomeOf(c.text), c.message) << c.what;
  }
}

TEST(LocalProfile, UUIDTexts) {
  // Accepted: 4 or 8 hexadecimal digits, or 8-4-4-4-12 digits with hyphens, in either case.
  for (const char* good :
       {"180D", "180d", "0000180D", "abcdef01", "0000180D-0000-1000-8000-00805F9B34FB",
        "0000180d-0000-1000-8000-00805f9b34fb"}) {
    EXPECT_TRUE(doc::isUUIDString(good)) << good;
  }
  // Rejected: empty text, blanks, a prefix, wrong lengths, a wrong separator, no hyphens, braces
  // and a non-hexadecimal digit.
  for (const char* bad :
       {"", "180", "180D ", " 180D", "18 0D", "0x180D", "0000180D0",
        "0000180D-0000-1000-8000-00805F9B34F", "0000180D-0000-1000-8000_00805F9B34FB",
        "0000180D00001000800000805F9B34FB", "{0000180D-0000-1000-8000-00805F9B34F}",
        "0000180D-0000-1000-8000-00805F9B34FG"}) {
    EXPECT_FALSE(doc::isUUIDString(bad)) << bad;
  }
}

TEST(LocalProfile, KeyOfAFailureIsTheLastPathStep) {
  // An empty path has no key; otherwise the last step is the key, the name that messages such as
  // "Type mismatch for 'protection'" quote.
  EXPECT_EQ(doc::getKeyFromContext({}), std::nullopt);
  EXPECT_EQ(doc::getKeyFromContext({"Index 0", "characteristics", "Index 2", "protection"}),
            "protection");
}

TEST(LocalProfile, EncodingKeepsDeclaredOrderAndLeavesOutAbsentMembers) {
  // Members are given out of declared order and include an unknown one, so the checks below show
  // that encode follows declared order, drops `ignored` and omits optional members that were
  // absent, such as afterRead.
  const auto loaded = doc::loadProfile(
      R"([{"characteristics":[{"encrypted":false,"format":"hex","afterWrite":"W","protection":0,)"
      R"("properties":"read|write","UUID":"2A39","ignored":true},{"properties":"","UUID":"2A37"}],)"
      R"("UUID":"180D"}])");
  ASSERT_TRUE(loaded);
  const std::string text = doc::encode(loaded.value());
  // ordered_json keeps keys in the order of the text, so the key lists below are the order encode
  // wrote them in.
  const auto parsed = nlohmann::ordered_json::parse(text);
  std::vector<std::string> serviceKeys, firstKeys, secondKeys;
  for (const auto& [key, value] : parsed[0].items()) serviceKeys.push_back(key);
  for (const auto& [key, value] : parsed[0]["characteristics"][0].items()) firstKeys.push_back(key);
  for (const auto& [key, value] : parsed[0]["characteristics"][1].items())
    secondKeys.push_back(key);
  EXPECT_EQ(serviceKeys, (std::vector<std::string>{"UUID", "characteristics"}));
  EXPECT_EQ(firstKeys, (std::vector<std::string>{"UUID", "properties", "protection", "afterWrite",
                                                 "format", "encrypted"}));
  EXPECT_EQ(secondKeys, (std::vector<std::string>{"UUID", "properties"}));
  // A present member is written even when it is false; only absent members are left out.
  EXPECT_EQ(parsed[0]["characteristics"][0]["encrypted"], false);
  EXPECT_NE(text.find('\n'), std::string::npos) << "pretty-printed";
  // What is encoded decodes to the same records.
  const auto again = doc::loadProfile(text);
  ASSERT_TRUE(again);
  // Decoding the encoded text must give records equal to the first decoding, so nothing is lost or
  // altered by the round trip.
  EXPECT_EQ(again.value(), loaded.value());
  // An empty profile encodes as the bare empty array.
  EXPECT_EQ(doc::encode({}), "[]");
}

}  // namespace
