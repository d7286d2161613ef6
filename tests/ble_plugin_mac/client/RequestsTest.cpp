// What the plug-in sends: one POST per operation, with the body the helper reads, written
// compactly with its members sorted and every timeout with a fraction.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>

#include "FakeHelper.h"
#include "ble_api/Protocol.h"
#include "ble_plugin_mac/client/Plugin.h"
#include "log/LineSink.h"

namespace hble::mac {
namespace {

using testing::FakeHelper;
using testing::Reply;
using testing::SeenRequest;

// Answers every request with an envelope made by the protocol's encodeEnvelope from code 0,
// message "No error" and the text "0", so each plug-in call sees success and the tests look only
// at what was sent.
Reply okEnvelope(const SeenRequest&) {
  return {.body = ble::protocol::encodeEnvelope({0, "No error"}, "0")};
}

// One row of the table: the route the request must target, a call that drives the plug-in once,
// and the body expected byte for byte.
struct RouteCase {
  const char* path;
  std::function<void(Plugin&)> call;
  const char* body;
};

// Expected bodies have no whitespace and their members in sorted order, and timeouts keep their
// fraction (3.0, 0.0); /startScan, /get and /set appear more than once to cover empty texts, an
// optional device argument and setForDevice, and the two stop routes send the body "null".
const RouteCase kRouteCases[] = {
    {"/startScan", [](Plugin& p) { p.startScan("stopAfter=5\ronDiscovery=Found", "Demo.fmp12"); },
     R"({"filename":"Demo.fmp12","options":"stopAfter=5\ronDiscovery=Found"})"},
    {"/startScan", [](Plugin& p) { p.startScan("", ""); }, R"({"filename":"","options":""})"},
    {"/stopScan", [](Plugin& p) { p.stopScan(); }, "null"},
    {"/connect", [](Plugin& p) { p.connect("Thermo", "onConnect=Connected", 3.0, "Demo"); },
     R"({"deviceID":"Thermo","filename":"Demo","options":"onConnect=Connected","timeout":3.0})"},
    {"/disconnect", [](Plugin& p) { p.disconnect("Thermo"); }, R"({"deviceID":"Thermo"})"},
    {"/read", [](Plugin& p) { p.read("Thermo", "180D", "2A37", "hex", 2.5); },
     R"({"charID":"2A37","deviceID":"Thermo","format":"hex","servID":"180D","timeout":2.5})"},
    {"/write", [](Plugin& p) { p.write("Thermo", "180D", "2A39", "01ff", "hex", 0.0); },
     R"({"charID":"2A39","deviceID":"Thermo","format":"hex","servID":"180D","timeout":0.0,)"
     R"("value":"01ff"})"},
    {"/subscribe",
     [](Plugin& p) { p.subscribe("Thermo", "180D", "2A37", "Notified", "uint8", 10.0, "Demo"); },
     R"({"charID":"2A37","deviceID":"Thermo","filename":"Demo","format":"uint8",)"
     R"("script":"Notified","servID":"180D","timeout":10.0})"},
    {"/startAdvertising", [](Plugin& p) { p.startAdvertising("localName=Halyon"); },
     R"({"options":"localName=Halyon"})"},
    {"/stopAdvertising", [](Plugin& p) { p.stopAdvertising(); }, "null"},
    {"/getLocalChar", [](Plugin& p) { p.getLocalChar("FFF0", "FFF1", "utf-8"); },
     R"({"charID":"FFF1","format":"utf-8","servID":"FFF0"})"},
    {"/setLocalChar", [](Plugin& p) { p.setLocalChar("FFF0", "FFF1", "hex", "0a"); },
     R"({"charID":"FFF1","format":"hex","servID":"FFF0","value":"0a"})"},
    {"/get", [](Plugin& p) { p.get("devices"); }, R"({"selector":"devices"})"},
    {"/get", [](Plugin& p) { p.get("status", ""); }, R"({"deviceID":"","selector":"status"})"},
    {"/set", [](Plugin& p) { p.set("localprofile", "[]", "Demo"); },
     R"({"filename":"Demo","selector":"localprofile","value":"[]"})"},
    {"/set", [](Plugin& p) { p.setForDevice("authorization", "Thermo", "2"); },
     R"({"deviceID":"Thermo","selector":"authorization","value":"2"})"},
    {"/dequeueScriptIfTime", [](Plugin& p) { p.runScriptIfTime([](auto&, auto&, auto&) { return 0; }); },
     "{}"},
};

// One plug-in and one fake serve every row in turn, and requests() returns everything seen so far,
// so `sent` holds the count after the previous row and each row must add exactly one.
TEST(RequestsTest, EveryOperationSendsItsRouteWithTheExactRequest) {
  FakeHelper helper(okEnvelope);
  logging::CaptureSink log;
  Plugin plugin(helper.port(), log);
  // The Host header names localhost and the fake's port, e.g. port 50123 gives "localhost:50123".
  const std::string host = "localhost:" + std::to_string(helper.port());
  std::size_t sent = 0;
  for (const RouteCase& c : kRouteCases) {
    SCOPED_TRACE(c.path);
    c.call(plugin);
    const auto requests = helper.requests();
    // Stops the loop here, because with no request or several, requests.back() would not be this
    // row's request.
    ASSERT_EQ(requests.size(), sent + 1) << "one request per operation";
    const SeenRequest& request = requests.back();
    sent = requests.size();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, c.path);
    EXPECT_EQ(request.version, "HTTP/1.1");
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_EQ(request.header("host"), host);
    // The length is the expected body's size in bytes, e.g. "4" for the body "null".
    EXPECT_EQ(request.header("content-length"), std::to_string(std::string(c.body).size()));
    EXPECT_EQ(request.body, c.body);
    // Head and body together: a helper woken by the head alone would sleep again for the body.
    EXPECT_EQ(request.segments, 1);
  }
}

// Sends a body of over 200 kB, then an ordinary request on the same plug-in, to check the large
// one arrives whole and does not spoil the next.
TEST(RequestsTest, ABodyTooLargeToGatherArrivesWhole) {
  FakeHelper helper(okEnvelope);
  logging::CaptureSink log;
  Plugin plugin(helper.port(), log);
  // Two brackets around 200000 spaces give a value of 200002 bytes.
  const std::string profile = "[" + std::string(200000, ' ') + "]";
  plugin.set("localprofile", profile, "Demo");
  plugin.get("devices");
  const auto requests = helper.requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string body = R"({"filename":"Demo","selector":"localprofile","value":")" + profile +
                           R"("})";
  EXPECT_EQ(requests[0].header("content-length"), std::to_string(body.size()));
  EXPECT_EQ(requests[0].body, body);
  // The second request's body must start cleanly, so nothing of the first was left unsent or sent
  // twice.
  EXPECT_EQ(requests[1].body, R"({"selector":"devices"})") << "the connection carries on";
  EXPECT_EQ(requests[1].segments, 1);
}

// Compares sets, so the table's order and its repeated paths do not matter; a route in routes()
// without a row, or a row whose path is not one of them, fails.
TEST(RequestsTest, TheTableCoversEveryRouteThePluginSends) {
  // The plug-in keeps its own last error and answers its version itself.
  const std::set<std::string> notSent = {"/version", "/setLastError", "/getLastError",
                                         "/getLastErrorMessage"};
  std::set<std::string> expected, covered;
  for (const auto& route : ble::protocol::routes()) {
    if (!notSent.contains(route.path)) expected.insert(route.path);
  }
  for (const RouteCase& c : kRouteCases) covered.insert(c.path);
  EXPECT_EQ(covered, expected);
}

TEST(RequestsTest, TextsTravelAsTheirUTF8AndOnlyWhatJSONNeedsIsEscaped) {
  FakeHelper helper(okEnvelope);
  Plugin plugin(helper.port());
  plugin.write("Thermomètre \"1\"", "180D", "2A39", "Grüße\\\t\x01", "utf-8", 1.0);
  plugin.write("\xff\xfe", "180D", "2A39", "", "utf-8", 1.0);  // not UTF-8
  const auto requests = helper.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body,
            "{\"charID\":\"2A39\",\"deviceID\":\"Thermomètre \\\"1\\\"\",\"format\":\"utf-8\","
            "\"servID\":\"180D\",\"timeout\":1.0,\"value\":\"Grüße\\\\\\t\\u0001\"}");
  // Ill-formed UTF-8 is replaced, so the body stays JSON the helper can read.
  const auto body = nlohmann::json::parse(requests[1].body, nullptr, false);
  ASSERT_FALSE(body.is_discarded()) << requests[1].body;
  // The expected value is two replacement characters, one for each of the two ill-formed bytes.
  EXPECT_EQ(body["deviceID"], "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(RequestsTest, EveryTimeoutIsWrittenAsAFloatingPointNumber) {
  FakeHelper helper(okEnvelope);
  Plugin plugin(helper.port());
  struct Case {
    double timeout;
    const char* written;
  };
  // Integral values keep ".0", and 1e-3 is written as "0.001", not in exponent form.
  const Case cases[] = {{3.0, "3.0"}, {0.0, "0.0"},     {1.5, "1.5"},
                        {0.1, "0.1"}, {120.0, "120.0"}, {1e-3, "0.001"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    plugin.read("D", "S", "C", "hex", c.timeout);
    const std::string body = helper.requests().back().body;
    // "timeout" sorts after charID, deviceID, format and servID, so it is the last member and must
    // be followed directly by "}".
    EXPECT_THAT(body, ::testing::HasSubstr(std::string("\"timeout\":") + c.written + "}"));
    // The helper's reader takes it as a floating-point member.
    EXPECT_TRUE(nlohmann::json::parse(body)["timeout"].is_number_float()) << body;
  }
}

// Refused earlier by the functions; should one get through, the body is still JSON and the
// helper refuses its timeout instead of reading garbage.
TEST(RequestsTest, ATimeoutThatIsNotFiniteStillGivesAJSONBody) {
  // Answers 400 when the body is not JSON and 500 when its timeout is not a floating-point number,
  // so the error the plug-in reports shows which of the two happened.
  FakeHelper helper([](const SeenRequest& request) {
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_discarded()) return Reply{.status = 400};
    if (!body["timeout"].is_number_float()) return Reply{.status = 500};
    return okEnvelope(request);
  });
  Plugin plugin(helper.port());
  for (const double timeout : {std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(timeout);
    plugin.connect("Thermo", "", timeout, "Demo");
    // -300 with "Internal Server Error" is how the plug-in reports the fake's 500, which means the
    // body parsed but its timeout was refused.
    EXPECT_EQ(plugin.getLastError(), -300);
    EXPECT_EQ(plugin.getLastErrorMessage(), "Internal Server Error");
    // Each of infinity, minus infinity and NaN is written as null.
    EXPECT_EQ(helper.requests().back().body,
              R"({"deviceID":"Thermo","filename":"Demo","options":"","timeout":null})");
  }
}

TEST(RequestsTest, LocalOperationsSendNothing) {
  FakeHelper helper(okEnvelope);
  Plugin plugin(helper.port());
  // Before any setter runs, the defaults are 3.0 seconds and "UTF-8".
  EXPECT_EQ(plugin.defaultTimeout(), 3.0);
  EXPECT_EQ(plugin.defaultFormat(), "UTF-8");
  plugin.setDefaultTimeout(7.5);
  plugin.setDefaultFormat("xyz");  // checked by the functions, stored as given
  EXPECT_EQ(plugin.defaultTimeout(), 7.5);
  EXPECT_EQ(plugin.defaultFormat(), "xyz");
  plugin.setLastError(-50, "Invalid port");
  EXPECT_EQ(plugin.getLastError(), -50);
  EXPECT_EQ(plugin.getLastErrorMessage(), "Invalid port");
  // With no message the code's own text is used (-14 gives "No data"), while an empty message is
  // kept as given.
  plugin.setLastError(-14, std::nullopt);
  EXPECT_EQ(plugin.getLastErrorMessage(), "No data");
  plugin.setLastError(-14, "");
  EXPECT_EQ(plugin.getLastErrorMessage(), "");
  EXPECT_EQ(plugin.getHelperPort(), helper.port());
  EXPECT_TRUE(helper.requests().empty());
  // No connection was even opened, which the empty request list alone would not show.
  EXPECT_EQ(helper.connections(), 0);
}

}  // namespace
}  // namespace hble::mac
