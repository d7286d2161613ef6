// How the plug-in reads the helper's answers: the envelope's last error and result, and the
// transport errors -300 for everything else.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "FakeHelper.h"
#include "Sockets.h"
#include "ble_api/Protocol.h"
#include "ble_plugin_mac/client/Plugin.h"
#include "log/LineSink.h"

namespace hble::mac {
namespace {

using testing::FakeHelper;
using testing::Reply;
using testing::SeenRequest;

// Each operation that asks the helper.
struct Operation {
  const char* name;
  std::function<std::optional<std::string>(Plugin&)> call;  // the returned text, if any
};

// Operations that return nothing give this empty optional, which skips the value check.
const std::optional<std::string> kNoValue;

// Every operation that asks the helper, each with placeholder arguments; the answer alone decides
// the outcome.
const Operation kOperations[] = {
    {"startScan", [](Plugin& p) { p.startScan("", "F"); return kNoValue; }},
    {"stopScan", [](Plugin& p) { p.stopScan(); return kNoValue; }},
    {"connect", [](Plugin& p) { p.connect("D", "", 1.0, "F"); return kNoValue; }},
    {"disconnect", [](Plugin& p) { p.disconnect("D"); return kNoValue; }},
    {"read", [](Plugin& p) { return p.read("D", "S", "C", "hex", 1.0); }},
    {"write", [](Plugin& p) { p.write("D", "S", "C", "00", "hex", 1.0); return kNoValue; }},
    {"subscribe",
     [](Plugin& p) { p.subscribe("D", "S", "C", "", "hex", 1.0, "F"); return kNoValue; }},
    {"startAdvertising", [](Plugin& p) { p.startAdvertising(""); return kNoValue; }},
    {"stopAdvertising", [](Plugin& p) { p.stopAdvertising(); return kNoValue; }},
    {"getLocalChar", [](Plugin& p) { return p.getLocalChar("S", "C", "hex"); }},
    {"setLocalChar", [](Plugin& p) { p.setLocalChar("S", "C", "hex", "00"); return kNoValue; }},
    {"get", [](Plugin& p) { return p.get("devices"); }},
    {"get with a device", [](Plugin& p) { return p.get("status", "D"); }},
    {"set", [](Plugin& p) { p.set("s", "v", "F"); return kNoValue; }},
    {"setForDevice", [](Plugin& p) { p.setForDevice("s", "D", "v"); return kNoValue; }},
};

// Every operation, starting from a last error of its own, ends with `code` and `message`; the
// ones with a value return `value`.
void expectEveryOperationEndsWith(Plugin& plugin, std::int64_t code, const std::string& message,
                                  const std::string& value) {
  for (const Operation& operation : kOperations) {
    SCOPED_TRACE(operation.name);
    // A last error planted before each call makes sure the one checked was written by that call.
    plugin.setLastError(-42, "left over");
    const std::optional<std::string> returned = operation.call(plugin);
    EXPECT_EQ(plugin.getLastError(), code);
    EXPECT_EQ(plugin.getLastErrorMessage(), message);
    if (returned) {
      EXPECT_EQ(*returned, value);
    }
  }
}

TEST(AnswersTest, NothingListeningOnThePortIsAHelperThatDoesNotRespond) {
  // The socket is bound but not listening, so the connection is refused. The plug-in reports -300
  // with the port in the message.
  const helper::testing::LoopbackSocket bound(/*listening=*/false);  // refuses connections
  ASSERT_GT(bound.port(), 0);
  Plugin plugin(bound.port());
  expectEveryOperationEndsWith(
      plugin, -300, "Helper App is not responding on port " + std::to_string(bound.port()), "");
}

TEST(AnswersTest, AStatusOtherThan200IsATransportErrorWhateverTheBody) {
  struct Case {
    int status;
    const char* message;
  };
  // Status 500 gives "Internal Server Error", and every other status shown gives "Bad Request",
  // 201 and 302 included. The envelope in the body is ignored.
  const Case cases[] = {{500, "Internal Server Error"}, {404, "Bad Request"},
                        {400, "Bad Request"},           {403, "Bad Request"},
                        {201, "Bad Request"},           {302, "Bad Request"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // The helper's own refusal text never reaches the caller.
    FakeHelper helper([&](const SeenRequest&) {
      return Reply{.status = c.status,
                   .body = ble::protocol::encodeEnvelope({-300, "Helper App received bad request"},
                                                         "?")};
    });
    Plugin plugin(helper.port());
    expectEveryOperationEndsWith(plugin, -300, c.message, "");
  }
}

TEST(AnswersTest, ABodyThatIsNotAnEnvelopeIsInvalidJSON) {
  // Each body leaves -300 "invalid JSON". This covers text that is not an object, trailing text
  // after it, a missing field, and a field of the wrong type: a string or fractional lastError, a
  // null message, or a result that is not a string.
  const char* const bodies[] = {
      "",
      "not json",
      "null",
      "[]",
      "\"text\"",
      R"({"lastError":0,"lastErrorMessage":"No error","result":"0"} trailing)",
      // The engine's code is not kept when the result is missing.
      R"({"lastError":-7,"lastErrorMessage":"m"})",
      R"({"lastErrorMessage":"No error","result":"0"})",
      R"({"lastError":0,"result":"0"})",
      R"({"lastError":"0","lastErrorMessage":"No error","result":"0"})",
      R"({"lastError":0.5,"lastErrorMessage":"No error","result":"0"})",
      R"({"lastError":0,"lastErrorMessage":null,"result":"0"})",
      R"({"lastError":0,"lastErrorMessage":"No error","result":0})",
      R"({"lastError":0,"lastErrorMessage":"No error","result":null})",
      R"({"lastError":0,"lastErrorMessage":"No error","result":["0"]})",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    FakeHelper helper([&](const SeenRequest&) { return Reply{.body = body}; });
    Plugin plugin(helper.port());
    expectEveryOperationEndsWith(plugin, -300, "Helper App returned invalid JSON", "");
  }
}

// The plug-in asks for no content coding and undoes none: a coded body is not the helper's
// text, whatever it would decode to. The status is judged first, as for any answer.
TEST(AnswersTest, AnAnswerWithAContentCodingIsRefused) {
  struct Case {
    int status;
    const char* coding;
    const char* message;
  };
  // The status decides first: 500 with gzip gives "Internal Server Error". With status 200, any
  // coding, identity included, makes the answer invalid JSON.
  const Case cases[] = {{200, "gzip", "Helper App returned invalid JSON"},
                        {200, "deflate", "Helper App returned invalid JSON"},
                        {200, "identity", "Helper App returned invalid JSON"},
                        {500, "gzip", "Internal Server Error"},
                        {404, "br", "Bad Request"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.coding);
    // The body itself is a good envelope: only the coding refuses it.
    FakeHelper helper([&](const SeenRequest&) {
      return Reply{.status = c.status,
                   .body = ble::protocol::encodeEnvelope({0, "No error"}, "0"),
                   .extraHeaders = std::string("Content-Encoding: ") + c.coding + "\r\n"};
    });
    Plugin plugin(helper.port());
    expectEveryOperationEndsWith(plugin, -300, c.message, "");
  }
}

TEST(AnswersTest, AnEnvelopeGivesTheEnginesLastErrorAndResult) {
  struct Case {
    std::int64_t code;
    const char* message;
    const char* result;
  };
  // The envelope's code and message become the last error as they are, and its result is returned
  // unchanged. This holds for "?", for empty text, and for text with non-ASCII letters, a carriage
  // return and JSON.
  const Case cases[] = {
      {0, "No error", "01ab"},
      {-30, "Device is not connected", "?"},
      {0, "No error", "?"},  // a value that is a question mark
      {-100, "Operation timeout", "?"},
      {0, "", ""},
      {0, "No error", "Grüße\r[{\"a\":1}]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    FakeHelper helper([&](const SeenRequest&) {
      return Reply{.body = ble::protocol::encodeEnvelope({c.code, c.message}, c.result)};
    });
    Plugin plugin(helper.port());
    expectEveryOperationEndsWith(plugin, c.code, c.message, c.result);
  }
}

TEST(AnswersTest, ASuccessAfterAFailureLeavesNoError) {
  int served = 0;
  FakeHelper helper([&](const SeenRequest&) {
    // The first answer is a 500 and every later one a good envelope, so the second stopScan must
    // clear the -300.
    return ++served == 1 ? Reply{.status = 500}
                         : Reply{.body = ble::protocol::encodeEnvelope({0, "No error"}, "0")};
  });
  Plugin plugin(helper.port());
  plugin.stopScan();
  EXPECT_EQ(plugin.getLastError(), -300);
  plugin.stopScan();
  EXPECT_EQ(plugin.getLastError(), 0);
  EXPECT_EQ(plugin.getLastErrorMessage(), "No error");
}

TEST(AnswersTest, TheDeviceFormOfGetWritesItsAnswerToTheSystemLog) {
  std::atomic<bool> garbage = false;
  FakeHelper helper([&](const SeenRequest&) {
    // The switch to garbage is checked on each request, so the same helper serves both answers.
    return Reply{.body = garbage ? "garbage"
                                 : ble::protocol::encodeEnvelope({0, "No error"},
                                                                 "{\n  \"state\" : 5\n}")};
  });
  logging::CaptureSink log;
  Plugin plugin(helper.port(), log);
  EXPECT_EQ(plugin.get("status", "Thermo"), "{\n  \"state\" : 5\n}");
  plugin.get("devices");  // the one-argument form writes nothing
  garbage = true;
  EXPECT_EQ(plugin.get("status", "Thermo"), "");
  // The device form logs the returned text, and logs "(null)" when the answer is not an envelope;
  // the plug-in then returns empty text.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"{\n  \"state\" : 5\n}", "(null)"}));
}

}  // namespace
}  // namespace hble::mac
