// The protocol table as a client sees it: which routes exist, the members each reads in which
// order and of which JSON type, and the encoding of bodies and answers.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "ble_api/Protocol.h"

namespace ble::protocol {
namespace {

using nlohmann::json;

// A route written as "METHOD path answer: member:type ...", optional members with "?",
// members of the other form with "!other".
std::string describe(const Route& route) {
  // Both arrays are indexed by the enums' underlying values, so their order must follow the order
  // of the Answer and JsonType enumerators, and a new enumerator needs an entry here.
  static const char* const answers[] = {"plainText", "script", "value", "status"};
  static const char* const types[] = {"s", "i", "f"};
  std::string text = std::string(route.method) + " " + route.path + " " +
                     answers[static_cast<int>(route.answer)] + ":";
  for (const Member& member : route.members) {
    text += std::string(" ") + member.name + ":" + types[static_cast<int>(member.type)];
    if (member.optional) text += "?";
    // For the /set route this yields " filename:s!deviceID": the name, the type letter, then the
    // member whose presence keeps this one from being read.
    if (member.unlessPresent != nullptr) text += std::string("!") + member.unlessPresent;
  }
  return text;
}

TEST(ProtocolTable, ListsEveryRouteInOrderWithItsMembersTypesAndAnswer) {
  // The whole table is compared as one ordered list, so adding, removing or reordering a route, or
  // any member of one, fails this test until the list is changed to match.
  const std::vector<std::string> expected = {
      "GET /version plainText:",
      "POST /dequeueScriptIfTime script:",
      "POST /setLastError status: code:i message:s",
      "POST /getLastError value:",
      "POST /getLastErrorMessage value:",
      "POST /startScan status: options:s filename:s",
      "POST /stopScan status:",
      "POST /connect status: deviceID:s options:s filename:s timeout:f",
      "POST /disconnect status: deviceID:s",
      "POST /read value: deviceID:s servID:s charID:s format:s timeout:f",
      "POST /write status: deviceID:s servID:s charID:s value:s format:s timeout:f",
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one route, split over two lines
      "POST /subscribe status: deviceID:s servID:s charID:s script:s format:s timeout:f "
      "filename:s",
      "POST /startAdvertising status: options:s",
      "POST /stopAdvertising status:",
      "POST /getLocalChar value: servID:s charID:s format:s",
      "POST /setLocalChar status: servID:s charID:s value:s format:s",
      "POST /get value: selector:s deviceID:s?",
      "POST /set status: selector:s value:s deviceID:s? filename:s!deviceID",
  };
  std::vector<std::string> actual;
  for (const Route& route : routes()) {
    actual.push_back(describe(route));
    // The expectations tie the two pointers to the answer kind: value set only for value answers,
    // status set only for status answers, and neither for plainText or script routes.
    const bool envelope = route.answer == Answer::value || route.answer == Answer::status;
    EXPECT_EQ(route.value != nullptr, route.answer == Answer::value) << route.path;
    EXPECT_EQ(route.status != nullptr, route.answer == Answer::status) << route.path;
    EXPECT_EQ(envelope, route.value != nullptr || route.status != nullptr) << route.path;
  }
  EXPECT_EQ(actual, expected);
}

TEST(ProtocolTable, FindsRoutesByTheirExactPath) {
  ASSERT_NE(findRoute("/connect"), nullptr);
  EXPECT_STREQ(findRoute("/connect")->path, "/connect");
  // Lookup is an exact, case-sensitive match on the whole path: a capital letter, a trailing
  // slash, a missing leading slash or an empty path all find nothing.
  for (const char* path : {"/Connect", "/connect/", "", "connect", "/nope"}) {
    EXPECT_EQ(findRoute(path), nullptr) << path;
  }
}

// Valid arguments for every member of the route, the optional ones left out.
Arguments validArguments(const Route& route) {
  Arguments arguments;
  for (const Member& member : route.members) {
    if (member.optional) continue;
    switch (member.type) {
      case JsonType::string:
        // Each string holds its member's own name followed by a space and a two-byte UTF-8
        // sequence, so members swapped during reading or multibyte bytes changed by encoding show
        // up in the round trip.
        arguments.set(member.name, std::string(member.name) + " \xc3\xa9");
        break;
      // A negative integer checks the sign survives; the floating value has no fraction, which the
      // encoder still writes as "3.0".
      case JsonType::integer: arguments.set(member.name, std::int32_t{-7}); break;
      case JsonType::floating: arguments.set(member.name, 3.0); break;
    }
  }
  return arguments;
}

TEST(ProtocolBodies, EveryEncodedBodyReadsBackAsItsArguments) {
  for (const Route& route : routes()) {
    SCOPED_TRACE(route.path);
    const Arguments sent = validArguments(route);
    // Encoding, parsing and reading back must return the set that was sent; optional members were
    // never set, so they must be absent after the round trip too.
    const Arguments read = readArguments(route, json::parse(encodeBody(route, sent)));
    for (const Member& member : route.members) {
      // All four accessors are compared for every member whatever its type, so the read-back set
      // has to agree with the sent one through every view, not only the typed one.
      EXPECT_EQ(read.has(member.name), sent.has(member.name)) << member.name;
      EXPECT_EQ(read.text(member.name), sent.text(member.name)) << member.name;
      EXPECT_EQ(read.integer(member.name), sent.integer(member.name)) << member.name;
      EXPECT_EQ(read.number(member.name), sent.number(member.name)) << member.name;
    }
  }
}

TEST(ProtocolBodies, AreCompactSortedAndWriteTimeoutsWithAFraction) {
  Arguments arguments;
  arguments.set("timeout", 3.0);
  arguments.set("deviceID", std::string("D"));
  arguments.set("filename", std::string("F"));
  arguments.set("options", std::string(""));
  arguments.set("ignored", std::string("not a member of the route"));
  // The expected text shows the rules: keys sorted, no spaces, a name the route lacks ("ignored")
  // dropped, an empty string kept, and the double 3.0 written with its fraction.
  EXPECT_EQ(encodeBody(*findRoute("/connect"), arguments),
            R"({"deviceID":"D","filename":"F","options":"","timeout":3.0})");

  Arguments code;
  code.set("code", std::int32_t{5});
  code.set("message", std::string("m"));
  // An integer member is written without a fraction, so 5 stays "5"; a route with no members
  // encodes to "{}".
  EXPECT_EQ(encodeBody(*findRoute("/setLastError"), code), R"({"code":5,"message":"m"})");
  EXPECT_EQ(encodeBody(*findRoute("/stopScan"), Arguments{}), "{}");
}

TEST(ProtocolBodies, DeviceIDChoosesTheFormOfSet) {
  const Route& set = *findRoute("/set");
  // With a device, "filename" is not read, whatever it holds.
  const Arguments device = readArguments(
      set, json::parse(R"({"selector":"S","value":"V","deviceID":"D","filename":1})"));
  EXPECT_EQ(device.text("deviceID"), "D");
  EXPECT_FALSE(device.has("filename"));
  const Arguments file =
      readArguments(set, json::parse(R"({"selector":"S","value":"V","filename":"F"})"));
  EXPECT_FALSE(file.has("deviceID"));
  EXPECT_EQ(file.text("filename"), "F");
  // With neither deviceID nor filename the body is refused; a null deviceID with no filename is
  // refused as well.
  EXPECT_THROW(readArguments(set, json::parse(R"({"selector":"S","value":"V"})")),
               std::invalid_argument);
  EXPECT_THROW(readArguments(set, json::parse(R"({"selector":"S","value":"V","deviceID":null})")),
               std::invalid_argument);
}

TEST(ProtocolEnvelopes, ReadBackWhatWasWritten) {
  // Members come out sorted (lastError, lastErrorMessage, result), the quotes and the newline are
  // escaped, and the UTF-8 bytes pass through unescaped.
  const std::string text = encodeEnvelope(Outcome{-16, "bad \"value\"\n"}, "caf\xc3\xa9");
  EXPECT_EQ(text,
            "{\"lastError\":-16,\"lastErrorMessage\":\"bad \\\"value\\\"\\n\","
            "\"result\":\"caf\xc3\xa9\"}");
  const auto envelope = decodeEnvelope(text);
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->outcome, (Outcome{-16, "bad \"value\"\n"}));
  EXPECT_EQ(envelope->result, "caf\xc3\xa9");
  // The code travels as a 32-bit signed integer.
  EXPECT_EQ(decodeEnvelope(encodeEnvelope(Outcome{-4294967296 - 5, "m"}, "0"))->outcome.code, -5);
}

TEST(ProtocolEnvelopes, AnythingElseIsNoEnvelope) {
  // Only an object with an integer lastError, a string lastErrorMessage and a string result
  // decodes: empty or unparsable text, null, an array, a missing member, the code 1.5, or a wrong
  // member type all give none.
  for (const char* text : {"", "not json", "null", "[]", R"({"lastErrorMessage":"m","result":"0"})",
                           R"({"lastError":1.5,"lastErrorMessage":"m","result":"0"})",
                           R"({"lastError":0,"lastErrorMessage":7,"result":"0"})",
                           R"({"lastError":0,"lastErrorMessage":"m","result":0})",
                           R"({"lastError":0,"lastErrorMessage":"m"})"}) {
    EXPECT_FALSE(decodeEnvelope(text)) << text;
  }
}

TEST(ProtocolScripts, ReadBackWhatWasWrittenAndNullIsNone) {
  const QueuedScript script{"Solution.fmp12", "DEVICE\rcaf\xc3\xa9", "Found \"it\""};
  const std::string text = encodeScript(script);
  // The keys come out sorted (fileName, parameters, scriptName), and the carriage return between
  // the parameters is escaped as \r.
  EXPECT_EQ(text,
            "{\"fileName\":\"Solution.fmp12\",\"parameters\":\"DEVICE\\rcaf\xc3\xa9\","
            "\"scriptName\":\"Found \\\"it\\\"\"}");
  EXPECT_EQ(decodeScript(text), script);
  // No script encodes as JSON null, and null, empty text, "{}", a missing scriptName or a
  // non-string one all decode to none.
  EXPECT_EQ(encodeScript(std::nullopt), "null");
  for (const char* none : {"null", "", "{}", R"({"fileName":"f","parameters":"p"})",
                           R"({"fileName":"f","parameters":"p","scriptName":1})"}) {
    EXPECT_FALSE(decodeScript(none)) << none;
  }
  // A reader that parsed the answer itself gets the same.
  EXPECT_EQ(decodeScriptValue(nlohmann::json::parse(text)), script);
  // decodeScriptValue applies the same rules to JSON already parsed by the caller, so null or a
  // missing parameters member gives none.
  EXPECT_FALSE(decodeScriptValue(nlohmann::json(nullptr)));
  EXPECT_FALSE(decodeScriptValue(nlohmann::json::parse(R"({"fileName":"f","scriptName":"s"})")));
}

}  // namespace
}  // namespace ble::protocol
