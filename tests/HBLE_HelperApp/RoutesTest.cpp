// Every route against a recording stand-in engine: which operation it calls with which
// arguments, in which order it reads its members, and the answer it gives.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "RecordingPluginApi.h"
#include "RunningHelper.h"
#include "ble_api/Protocol.h"
#include "ble_engine/scripts/ScriptScheduler.h"
#include "dispatch/Clock.h"

namespace helper::testing {
namespace {

using nlohmann::json;

// The body the tests expect for every refusal: a body that fails to parse, a missing or mistyped
// member, or an operation that throws.
const char* const kBadRequestEnvelope =
    R"({"lastError":-300,"lastErrorMessage":"Helper App received bad request","result":"?"})";
// The text record() builds for the setLastError the helper makes before a refusal; since the
// message holds a value, it is printed as is rather than as "none".
const char* const kBadRequestCall = "setLastError(-300, Helper App received bad request)";

using Type = ble::protocol::JsonType;
using ble::protocol::Member;

// One row per envelope route of the production table, holding only its required members, with the
// call and envelope that expectations() gives for it.
struct RouteCase {
  std::string path;
  // Only non-optional members are kept; the reading-order and non-object tests rely on this order,
  // and on front() being the first member read.
  std::vector<Member> members;  // in the order the route reads them
  // Left empty when expectations() has no row for the path, which RouteTableTest reports.
  std::string call;             // what the engine is asked, for the body validBody() builds
  std::string envelope;         // the answer to that body
};

// Valid values: a string names its member, an integer is 7, a floating-point number 2.5.
json validValue(const Member& member) {
  // A string member named "deviceID" gets "deviceID-v", which is why the expected calls read like
  // "disconnect(deviceID-v)"; 2.5 prints as "2.5" in the recorded text.
  switch (member.type) {
    case Type::string: return std::string(member.name) + "-v";
    case Type::integer: return 7;
    case Type::floating: return 2.5;
  }
  // Reached only for a type value outside the three enumerators.
  return nullptr;
}

// A value of the wrong JSON type for the member, of the nearest kind: 3 for a floating-point
// member, 5.0 for an integer one, a number for a string one.
json wrongValue(const Member& member) {
  // nlohmann keeps 5.0 as a floating-point number and 3 as an integer, so only a check on the JSON
  // type refuses these, not a check on whether the value converts.
  switch (member.type) {
    case Type::string: return 5;
    case Type::integer: return 5.0;
    case Type::floating: return 3;
  }
  return nullptr;
}

// The log line expected for a missing or mistyped member; each type has a single text, so two
// members of one type cannot be told apart by it.
std::string refusal(Type type) {
  switch (type) {
    case Type::string: return "HTTPServer: STD Error: String paramater not in JSON";
    case Type::integer: return "HTTPServer: STD Error: Int parameter not in JSON";
    case Type::floating: return "HTTPServer: STD Error: Float parameter not in JSON";
  }
  return {};
}

// nlohmann::json objects keep their keys sorted, so dump() writes members alphabetically; the
// order the route reads them shows only through which refusal is logged.
json validBody(const RouteCase& route) {
  json body = json::object();
  for (const Member& member : route.members) body[member.name] = validValue(member);
  return body;
}

// The envelope when an operation leaves the recorder's default outcome {-13, "scripted"}; status
// routes expect "0" as the result, text routes the recorder's "text-answer".
std::string scripted(const std::string& result) {
  return R"({"lastError":-13,"lastErrorMessage":"scripted","result":")" + result + R"("})";
}

// What each envelope route of the production table asks the engine, for the body validBody()
// builds, and what it answers.
struct Expected {
  std::string call;
  std::string envelope;
};

// Keyed by path. The three last-error rows reflect the recorder's initial {21, "initial"}, or the
// code and message that setLastError stored.
const std::map<std::string, Expected>& expectations() {
  // A function-local static, built once on first use and shared by every test.
  static const std::map<std::string, Expected> expected = {
      {"/setLastError",
       {"setLastError(7, message-v)",
        R"({"lastError":7,"lastErrorMessage":"message-v","result":"0"})"}},
      {"/getLastError",
       {"getLastError()", R"({"lastError":21,"lastErrorMessage":"initial","result":"21"})"}},
      {"/getLastErrorMessage",
       {"getLastErrorMessage()",
        R"({"lastError":21,"lastErrorMessage":"initial","result":"initial"})"}},
      {"/startScan", {"startScan(options-v, filename-v)", scripted("0")}},
      {"/stopScan", {"stopScan()", scripted("0")}},
      {"/connect", {"connect(deviceID-v, options-v, 2.5, filename-v)", scripted("0")}},
      {"/disconnect", {"disconnect(deviceID-v)", scripted("0")}},
      {"/read", {"read(deviceID-v, servID-v, charID-v, format-v, 2.5)", scripted("text-answer")}},
      {"/write", {"write(deviceID-v, servID-v, charID-v, value-v, format-v, 2.5)", scripted("0")}},
      {"/subscribe",
       {"subscribe(deviceID-v, servID-v, charID-v, script-v, format-v, 2.5, filename-v)",
        scripted("0")}},
      {"/startAdvertising", {"startAdvertising(options-v)", scripted("0")}},
      {"/stopAdvertising", {"stopAdvertising()", scripted("0")}},
      {"/getLocalChar", {"getLocalChar(servID-v, charID-v, format-v)", scripted("text-answer")}},
      // The engine takes the format before the value.
      {"/setLocalChar", {"setLocalChar(servID-v, charID-v, format-v, value-v)", scripted("0")}},
      {"/get", {"get(selector-v)", scripted("text-answer")}},
      {"/set", {"set(selector-v, value-v, filename-v)", scripted("0")}},
  };
  return expected;
}

// The envelope routes of the production table, in its order, with what each must do. Members
// that only choose another form of a route ("deviceID" of /get and /set) are left to the
// test of those forms.
const std::vector<RouteCase>& envelopeRoutes() {
  // Filtered once through an immediately invoked lambda; routes of other answer kinds have tests
  // of their own further down.
  static const std::vector<RouteCase> routes = [] {
    std::vector<RouteCase> cases;
    for (const ble::protocol::Route& route : ble::protocol::routes()) {
      if (route.answer != ble::protocol::Answer::value &&
          route.answer != ble::protocol::Answer::status) {
        continue;
      }
      // If the path has no expectation, call and envelope stay empty, so the route is reported as
      // missing rather than matched against "".
      RouteCase c{route.path, {}, "", ""};
      for (const Member& member : route.members) {
        // Optional members are left out, so each valid body holds only what every form of the
        // route needs, and the refusal tests touch only required members.
        if (!member.optional) c.members.push_back(member);
      }
      const auto found = expectations().find(c.path);
      if (found != expectations().end()) {
        c.call = found->second.call;
        c.envelope = found->second.envelope;
      }
      cases.push_back(std::move(c));
    }
    return cases;
  }();
  return routes;
}

// A linear search; a mistyped path throws logic_error, so the test fails instead of running with
// an empty case.
const RouteCase& routeFor(const std::string& path) {
  for (const RouteCase& route : envelopeRoutes()) {
    if (route.path == path) return route;
  }
  throw std::logic_error("no route " + path);
}

class RoutesTest : public ::testing::Test {
 protected:
  // scripts is built from clock and systemLog, and helper from engine and scripts. Members are
  // initialized in declaration order, not list order, so the fields below must stay in this order.
  RoutesTest() : scripts(clock, systemLog), helper(engine, scripts) {}

  // POSTs and checks the status; answers the body.
  std::string postExpecting(int status, const std::string& path, const std::string& body) {
    // An empty answer means no HTTP response came at all, which is a failure in its own right.
    const auto answer = helper.post(path, body);
    if (!answer) {
      ADD_FAILURE() << path << " " << body << ": no answer";
      return {};
    }
    EXPECT_EQ(answer->status, status) << path << " " << body;
    // A 404 answer carries no JSON content type, so it is not checked.
    if (answer->status != 404) {
      EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json") << path;
    }
    return answer->body;
  }

  // Checks that the request was refused before the engine was asked, with `logLine`.
  void expectRefused(const std::string& path, const std::string& body, int status,
                     const std::string& logLine) {
    // Clearing first means only this request's calls and log lines are seen; engine.clear() also
    // puts the last error back to {21, "initial"}.
    SCOPED_TRACE(path + " " + body);
    engine.clear();
    helper.out.clear();
    EXPECT_EQ(postExpecting(status, path, body), kBadRequestEnvelope) << path << " " << body;
    const auto calls = engine.calls();
    // The one call must be the refusal's setLastError. With no route operation recorded, the
    // engine's operation was never asked, and inPerform shows the refusal's last error was set
    // inside perform().
    ASSERT_EQ(calls.size(), 1u) << path << " " << body;
    EXPECT_EQ(calls[0].text, kBadRequestCall);
    EXPECT_TRUE(calls[0].inPerform);
    EXPECT_EQ(helper.out.lines(), std::vector<std::string>{logLine}) << path << " " << body;
  }

  dispatch::ManualClock clock;
  logging::CaptureSink systemLog;
  ble::ScriptScheduler scripts;
  RecordingPluginApi engine;
  RunningHelper helper;
};

// Checks that the two tables match both ways; 16 is the number of rows in expectations(), so a
// route added to the production table also needs a row there.
TEST(RouteTableTest, EveryEnvelopeRouteHasItsExpectationAndEveryExpectationItsRoute) {
  std::vector<std::string> paths;
  for (const RouteCase& route : envelopeRoutes()) {
    paths.push_back(route.path);
    EXPECT_FALSE(route.call.empty()) << route.path << " has no expectation";
  }
  for (const auto& [path, expected] : expectations()) {
    EXPECT_NE(std::find(paths.begin(), paths.end(), path), paths.end()) << path;
  }
  EXPECT_EQ(paths.size(), 16u);
}

TEST_F(RoutesTest, EachRouteCallsItsOperationOnceWithItsMembersAndAnswersTheEnvelope) {
  ASSERT_TRUE(helper.serving());
  for (const RouteCase& route : envelopeRoutes()) {
    SCOPED_TRACE(route.path);
    engine.clear();
    helper.out.clear();
    json body = validBody(route);
    // A member the route does not read must change neither the call nor the envelope.
    body["ignored"] = "members a route does not read change nothing";
    EXPECT_EQ(postExpecting(200, route.path, body.dump()), route.envelope);
    // One call, made inside perform(): the envelope is read in the same step as the call.
    const auto calls = engine.calls();
    EXPECT_EQ(calls.size(), 1u);
    // Skips indexing calls[0] once the count check has already failed.
    if (calls.size() != 1) continue;
    EXPECT_EQ(calls[0].text, route.call);
    EXPECT_TRUE(calls[0].inPerform);
    // A successful request logs exactly one "Request OK" line.
    EXPECT_EQ(helper.out.lines(), std::vector<std::string>{"HTTPServer: Request OK"});
  }
}

// A route with no required members never looks inside the body, so any JSON value that parses,
// with or without surrounding blanks, gets the normal call and envelope.
TEST_F(RoutesTest, RoutesWithoutMembersTakeAnyJsonValue) {
  for (const RouteCase& route : envelopeRoutes()) {
    if (!route.members.empty()) continue;
    for (const char* body : {"null", "[1,2]", "\"text\"", " 42 ", "{}", "true"}) {
      SCOPED_TRACE(route.path + " " + body);
      engine.clear();
      EXPECT_EQ(postExpecting(200, route.path, body), route.envelope);
      EXPECT_EQ(engine.callTexts(), std::vector<std::string>{route.call});
    }
  }
}

// Each required member is removed in turn, with the rest valid; the answer is 500 with the refusal
// envelope, not 400.
TEST_F(RoutesTest, AMissingMemberIsRefusedWithItsTypesTextAndTheEngineIsNotCalled) {
  for (const RouteCase& route : envelopeRoutes()) {
    for (const Member& member : route.members) {
      json body = validBody(route);
      body.erase(member.name);
      expectRefused(route.path, body.dump(), 500, refusal(member.type));
    }
  }
}

// Same as the missing case, but the member is present with the wrong JSON type, and the log text
// is the same.
TEST_F(RoutesTest, AMemberOfTheNearestWrongTypeIsRefused) {
  // 3 is no floating-point timeout, 5.0 no integer code, 5 no string.
  for (const RouteCase& route : envelopeRoutes()) {
    for (const Member& member : route.members) {
      json body = validBody(route);
      body[member.name] = wrongValue(member);
      expectRefused(route.path, body.dump(), 500, refusal(member.type));
    }
  }
}

// For each pair first < later in reading order. For example, if a route reads a string member
// before a floating-point one, erasing both must log the string text.
TEST_F(RoutesTest, TheFirstRefusedMemberInReadingOrderIsReported) {
  // With two members missing, the one read first names the error. Members of one type give
  // the same text, so only pairs of different types tell the order.
  for (const RouteCase& route : envelopeRoutes()) {
    for (std::size_t first = 0; first < route.members.size(); ++first) {
      for (std::size_t later = first + 1; later < route.members.size(); ++later) {
        if (route.members[first].type == route.members[later].type) continue;
        json body = validBody(route);
        body.erase(route.members[first].name);
        body.erase(route.members[later].name);
        expectRefused(route.path, body.dump(), 500, refusal(route.members[first].type));
      }
    }
  }
}

// Any non-object body fails on the first member read, so that member's type text is logged; the
// string "deviceID" is refused even though it names a member.
TEST_F(RoutesTest, ABodyThatIsNotAnObjectIsRefusedWithTheFirstMembersText) {
  for (const RouteCase& route : envelopeRoutes()) {
    if (route.members.empty()) continue;
    for (const char* body : {"[]", "\"deviceID\"", "null", "3"}) {
      expectRefused(route.path, body, 500, refusal(route.members.front().type));
    }
  }
}

// Only text that no JSON parser accepts gives 400; every other refusal answers 500.
TEST_F(RoutesTest, OnlyABodyThatFailsToParseIsABadRequest) {
  struct Case {
    const char* why;
    std::string body;
  };
  const std::vector<Case> unparsable = {
      {"empty", ""},
      {"blanks only", "  \n"},
      {"text after the value", R"({"code":7,"message":"x"} x)"},
      {"second value", R"({"code":7,"message":"x"}{})"},
      {"number out of range", "1e999"},
      {"invalid UTF-8 in a string", "{\"message\":\"\xff\"}"},
      {"lone surrogate", R"({"message":"\ud800"})"},
      {"unterminated", R"({"code":7)"},
  };
  for (const RouteCase& route : envelopeRoutes()) {
    SCOPED_TRACE(route.path);
    for (const Case& c : unparsable) {
      SCOPED_TRACE(c.why);
      engine.clear();
      helper.out.clear();
      EXPECT_EQ(postExpecting(400, route.path, c.body), kBadRequestEnvelope);
      // A 400 sets the last error through the same call as the 500 refusals.
      EXPECT_EQ(engine.callTexts(), std::vector<std::string>{kBadRequestCall});
      const auto lines = helper.out.lines();
      EXPECT_EQ(lines.size(), 1u);
      if (lines.size() != 1) continue;
      // rfind(prefix, 0) == 0 is a starts-with check; the rest of the line is nlohmann's exception
      // text and is not pinned.
      EXPECT_EQ(lines[0].rfind("HTTPServer: JSON Error: [json.exception.", 0), 0u) << lines[0];
    }
  }
  // White space around a value is no text after it.
  engine.clear();
  // Blanks around the value, CR and LF included, are accepted.
  EXPECT_EQ(postExpecting(200, "/setLastError", " \n{\"code\":7,\"message\":\"x\"}\r\n "),
            R"({"lastError":7,"lastErrorMessage":"x","result":"0"})");
}

// The thrower runs inside the read operation after it has been recorded, so the calls are read
// followed by the refusal's setLastError. Every kind of exception gives 500, even a JSON one,
// which keeps failures in the operation apart from failures to parse the body.
TEST_F(RoutesTest, FailuresInsideTheOperationAreServerErrorsNotBadRequests) {
  struct Case {
    const char* why;
    std::function<void()> thrower;
    std::string logLine;
  };
  const std::vector<Case> cases = {
      {"a JSON error",
       [] {
         // at() on a number throws nlohmann type_error 304; its what() text follows "STD Error: "
         // in the log.
         const json number = 1;
         (void)number.at("member");
       },
       "HTTPServer: STD Error: [json.exception.type_error.304] cannot use at() with number"},
      {"another standard exception", [] { throw std::runtime_error("role failed"); },
       "HTTPServer: STD Error: role failed"},
      {"anything else", [] { throw 42; }, "HTTPServer: Unknown Error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    engine.clear();
    helper.out.clear();
    engine.throwOnNextOperation(c.thrower);
    EXPECT_EQ(postExpecting(500, "/read", validBody(routeFor("/read")).dump()),
              kBadRequestEnvelope);
    EXPECT_EQ(engine.callTexts(),
              (std::vector<std::string>{routeFor("/read").call, kBadRequestCall}));
    EXPECT_EQ(helper.out.lines(), std::vector<std::string>{c.logLine});
  }
}

// A null deviceID counts as present and is refused as a string; an empty one is used as is. /set
// with a deviceID picks setForDevice even when a file is given, and with neither it is refused for
// the missing string member.
TEST_F(RoutesTest, GetAndSetChooseTheirFormByThePresenceOfDeviceID) {
  struct Case {
    const char* why;
    const char* path;
    const char* body;
    int status;
    // For 200 cases this is the expected call; for refused cases it is the log line.
    std::string call;  // or the log line of the refusal
  };
  const std::vector<Case> cases = {
      {"get with a device", "/get", R"({"selector":"S","deviceID":"D"})", 200, "get(S, D)"},
      {"get without one", "/get", R"({"selector":"S"})", 200, "get(S)"},
      {"get with a device that is null", "/get", R"({"selector":"S","deviceID":null})", 500,
       refusal(Type::string)},
      {"get with an empty device", "/get", R"({"selector":"S","deviceID":""})", 200, "get(S, )"},
      {"set with a device and a file", "/set",
       R"({"selector":"S","value":"V","deviceID":"D","filename":"F"})", 200,
       "setForDevice(S, D, V)"},
      {"set with a device and no file", "/set", R"({"selector":"S","value":"V","deviceID":"D"})",
       200, "setForDevice(S, D, V)"},
      {"set with a file", "/set", R"({"selector":"S","value":"V","filename":"F"})", 200,
       "set(S, V, F)"},
      {"set with neither", "/set", R"({"selector":"S","value":"V"})", 500, refusal(Type::string)},
      {"set with a device that is a number, and a file", "/set",
       R"({"selector":"S","value":"V","deviceID":1,"filename":"F"})", 500, refusal(Type::string)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    if (c.status == 200) {
      engine.clear();
      postExpecting(200, c.path, c.body);
      EXPECT_EQ(engine.callTexts(), std::vector<std::string>{c.call});
    } else {
      // Refused cases go through expectRefused, so c.call is the log line here.
      expectRefused(c.path, c.body, c.status, c.call);
    }
  }
}

TEST_F(RoutesTest, MembersReachTheEngineUnchangedUpToAnEscapedNul) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"deviceID":"  Mixed Case\t"})", "disconnect(  Mixed Case\t)"},
      {R"({"deviceID":"caf\u00e9 \ud83d\ude00"})", "disconnect(caf\xc3\xa9 \xf0\x9f\x98\x80)"},
      {R"({"deviceID":"ab\u0000cd"})", "disconnect(ab)"},
      {R"({"deviceID":""})", "disconnect()"},
  };
  for (const auto& [body, call] : cases) {
    engine.clear();
    postExpecting(200, "/disconnect", body);
    EXPECT_EQ(engine.callTexts(), std::vector<std::string>{call}) << body;
  }
}

// Codes keep their low 32 bits, read as signed. 4294967297 = 2^32 + 1 becomes 1, 2^64 - 1 becomes
// -1, and the smallest int32, -2147483648, is kept as is.
TEST_F(RoutesTest, IntegerCodesAreKeptTo32BitsAndFloatingPointTimeoutsPassAsWritten) {
  const std::vector<std::pair<std::string, std::string>> codes = {
      {R"({"code":-2147483648,"message":"m"})", "setLastError(-2147483648, m)"},
      {R"({"code":4294967297,"message":"m"})", "setLastError(1, m)"},
      {R"({"code":18446744073709551615,"message":"m"})", "setLastError(-1, m)"},
  };
  for (const auto& [body, call] : codes) {
    engine.clear();
    postExpecting(200, "/setLastError", body);
    EXPECT_EQ(engine.callTexts(), std::vector<std::string>{call}) << body;
  }
  // The recorder prints doubles with ostream's default six significant digits: 3.0 and 3e0 print
  // "3", 1e300 prints "1e+300", and 2^64 prints "1.84467e+19".
  const std::vector<std::pair<std::string, std::string>> timeouts = {
      {"3.0", "3"},
      {"3e0", "3"},
      {"-1.5", "-1.5"},
      {"1e300", "1e+300"},
      // Too large for 64 bits, so read as a floating-point number.
      {"18446744073709551616", "1.84467e+19"},
  };
  for (const auto& [timeout, shown] : timeouts) {
    SCOPED_TRACE("timeout " + timeout);
    engine.clear();
    postExpecting(200, "/connect",
                  R"({"deviceID":"D","options":"","filename":"F","timeout":)" + timeout + "}");
    EXPECT_EQ(engine.callTexts(), std::vector<std::string>{"connect(D, , " + shown + ", F)"});
  }
}

TEST_F(RoutesTest, TheEnvelopeIsCompactValidUtf8AndEscapesOnlyWhatJsonRequires) {
  engine.script({-16, "bad \"value\"\n\xff"}, "caf\xc3\xa9\x01\xc3");
  EXPECT_EQ(postExpecting(200, "/getLocalChar", R"({"servID":"S","charID":"C","format":"hex"})"),
            "{\"lastError\":-16,\"lastErrorMessage\":\"bad \\\"value\\\"\\n\xef\xbf\xbd\","
            "\"result\":\"caf\xc3\xa9\\u0001\xef\xbf\xbd\"}");
}

// -4294967296 - 5 is -(2^32) - 5, whose low 32 bits read as -5, so outgoing codes narrow the same
// way incoming ones do; the body "null" is fine because /stopScan has no members.
TEST_F(RoutesTest, TheEnvelopeCarriesCodesAs32BitIntegers) {
  engine.script({-4294967296 - 5, "wide"}, "");
  EXPECT_EQ(postExpecting(200, "/stopScan", "null"),
            R"({"lastError":-5,"lastErrorMessage":"wide","result":"0"})");
}

// A GET on a POST route, a POST to a GET route, an unknown path, a trailing slash and a change of
// case all answer 404, so paths match exactly and case counts.
TEST_F(RoutesTest, PathsAndMethodsWithoutARouteAnswer404WithoutTouchingTheEngine) {
  auto client = helper.client();
  const auto getRead = client.Get("/read");
  ASSERT_TRUE(getRead);
  EXPECT_EQ(getRead->status, 404);
  const auto postVersion = client.Post("/version", "{}", "application/json");
  ASSERT_TRUE(postVersion);
  EXPECT_EQ(postVersion->status, 404);
  EXPECT_EQ(postExpecting(404, "/nope", "{}"), "");
  EXPECT_EQ(postExpecting(404, "/stopScan/", "{}"), "");
  EXPECT_EQ(postExpecting(404, "/StopScan", "{}"), "");
  // None of them reached the engine or wrote a log line.
  EXPECT_TRUE(engine.calls().empty());
  EXPECT_TRUE(helper.out.lines().empty());
}

TEST_F(RoutesTest, VersionAnswersPlainTextWithoutTouchingTheEngine) {
  const auto answer = helper.client().Get("/version");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "4.0.0.12");
  EXPECT_EQ(answer->get_header_value("Content-Type"), "text/plain");
  EXPECT_TRUE(engine.calls().empty());
  EXPECT_TRUE(helper.out.lines().empty());
}

// The manual clock fixes the timing. Takes come at 0.1 s, then not at 0.0 or 0.05 s after a take,
// but again at 0.1 s. The body is ignored even when it does not parse, keys come out sorted, \r is
// escaped, and 0xFF becomes U+FFFD.
TEST_F(RoutesTest, DequeueHandsOutQueuedScriptsAtTheQueuesPace) {
  scripts.scheduleScript("Found", "Solution.fmp12", "DEVICE\rcaf\xc3\xa9");
  scripts.scheduleScript("Lost \"it\"", "", "bad \xff");
  scripts.drain();

  // The first take comes at least 0.1 s after the queue was made.
  EXPECT_EQ(postExpecting(200, "/dequeueScriptIfTime", "{}"), "null");
  clock.advanceSeconds(0.1);
  EXPECT_EQ(postExpecting(200, "/dequeueScriptIfTime", "{}"),
            "{\"fileName\":\"Solution.fmp12\",\"parameters\":\"DEVICE\\rcaf\xc3\xa9\","
            "\"scriptName\":\"Found\"}");
  // Too soon after a take, whatever the body: not JSON, or none at all.
  EXPECT_EQ(postExpecting(200, "/dequeueScriptIfTime", "not json"), "null");
  clock.advanceSeconds(0.05);
  EXPECT_EQ(postExpecting(200, "/dequeueScriptIfTime", ""), "null");
  clock.advanceSeconds(0.05);
  EXPECT_EQ(postExpecting(200, "/dequeueScriptIfTime", "not json"),
            "{\"fileName\":\"\",\"parameters\":\"bad \xef\xbf\xbd\","
            "\"scriptName\":\"Lost \\\"it\\\"\"}");
  clock.advanceSeconds(1);
  // The queue is empty now, so even a well-spaced take answers null.
  EXPECT_EQ(postExpecting(200, "/dequeueScriptIfTime", "{}"), "null");

  // One "Script OK" per script handed out; null answers log nothing.
  EXPECT_EQ(helper.out.lines(),
            (std::vector<std::string>{"HTTPServer: Script OK", "HTTPServer: Script OK"}));
  EXPECT_TRUE(engine.calls().empty()) << "the last error is neither read nor changed";
}

}  // namespace
}  // namespace helper::testing
