/*
 * Tests the three member readers for request bodies: each answers only for a member of its own
 * JSON type and otherwise throws std::invalid_argument with one fixed text per reader. Strings
 * stop at an escaped NUL, integers keep their low 32 bits, and doubles come back as written.
 */
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "ble_api/JSONReaders.h"

namespace ble::protocol {
namespace {

using nlohmann::json;

// The exception text a reader throws for `body`, or "" when it answers.
template <class Reader>
std::string refusalOf(Reader reader, const std::string& body, const char* key = "m") {
  // An answer gives "" and a refusal gives its text; any exception other than
  // std::invalid_argument escapes and fails the test.
  try {
    reader(json::parse(body), key);
    return "";
  } catch (const std::invalid_argument& error) {
    return error.what();
  }
}

// The readers' texts are compared byte for byte, so these must match them exactly.
const std::string kString = "String paramater not in JSON";
const std::string kInt = "Int parameter not in JSON";
const std::string kFloat = "Float parameter not in JSON";

TEST(ReadersTest, EachReaderAcceptsExactlyItsOwnJsonType) {
  struct Case {
    const char* body;
    std::string stringRefusal, intRefusal, floatRefusal;
  };
  // The type follows how the number was written: 3.0, 5.0 and 3e0 are floats, not integers;
  // 18446744073709551615 fits an unsigned 64-bit integer and reads as one, while
  // 18446744073709551616 does not and parses as a float. Keys match case-sensitively, so "M" is
  // not "m".
  const std::vector<Case> cases = {
      {R"({"m":"text"})", "", kInt, kFloat},
      {R"({"m":""})", "", kInt, kFloat},
      {R"({"m":3})", kString, "", kFloat},
      {R"({"m":-3})", kString, "", kFloat},
      {R"({"m":18446744073709551615})", kString, "", kFloat},
      {R"({"m":3.0})", kString, kInt, ""},
      {R"({"m":5.0})", kString, kInt, ""},
      {R"({"m":3e0})", kString, kInt, ""},
      {R"({"m":18446744073709551616})", kString, kInt, ""},
      {R"({"m":true})", kString, kInt, kFloat},
      {R"({"m":false})", kString, kInt, kFloat},
      {R"({"m":null})", kString, kInt, kFloat},
      {R"({"m":["text"]})", kString, kInt, kFloat},
      {R"({"m":{"m":1}})", kString, kInt, kFloat},
      {R"({"M":"text","n":1,"o":1.5})", kString, kInt, kFloat},
      {R"({})", kString, kInt, kFloat},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusalOf(NSStringFromJSON, c.body), c.stringRefusal) << c.body;
    EXPECT_EQ(refusalOf(IntFromJSON, c.body), c.intRefusal) << c.body;
    EXPECT_EQ(refusalOf(DoubleFromJSON, c.body), c.floatRefusal) << c.body;
  }
}

TEST(ReadersTest, ABodyThatIsNotAnObjectRefusesEveryMember) {
  // A body that is not an object is refused with the same text as a missing member.
  for (const char* body : {R"(["m"])", R"("m")", "null", "7", "7.5", "true", "[]"}) {
    EXPECT_EQ(refusalOf(NSStringFromJSON, body), kString) << body;
    EXPECT_EQ(refusalOf(IntFromJSON, body), kInt) << body;
    EXPECT_EQ(refusalOf(DoubleFromJSON, body), kFloat) << body;
  }
}

TEST(ReadersTest, StringsEndAtAnEscapedNulAndKeepEverythingElse) {
  EXPECT_EQ(NSStringFromJSON(json::parse(R"({"m":"ab\u0000cd"})"), "m"), "ab");
  EXPECT_EQ(NSStringFromJSON(json::parse(R"({"m":"\u0000"})"), "m"), "");
  EXPECT_EQ(NSStringFromJSON(json::parse(R"({"m":" caf\u00e9\r\n "})"), "m"), " caf\xc3\xa9\r\n ");
}

TEST(ReadersTest, IntegersKeepTheirLow32Bits) {
  // Worked values: 2147483648 wraps to the 32-bit minimum, 4294967297 (2^32 + 1) becomes 1, and
  // 18446744073709551615 (2^64 - 1) becomes -1.
  const std::vector<std::pair<const char*, std::int32_t>> cases = {
      {R"({"m":2147483647})", 2147483647},
      {R"({"m":-2147483648})", std::numeric_limits<std::int32_t>::min()},
      {R"({"m":2147483648})", std::numeric_limits<std::int32_t>::min()},
      {R"({"m":4294967297})", 1},
      {R"({"m":-4294967297})", -1},
      {R"({"m":18446744073709551615})", -1},
      {R"({"m":-0})", 0},
  };
  for (const auto& [body, value] : cases) {
    EXPECT_EQ(IntFromJSON(json::parse(body), "m"), value) << body;
  }
}

TEST(ReadersTest, FloatingPointNumbersAreReadAsWritten) {
  EXPECT_EQ(DoubleFromJSON(json::parse(R"({"m":3.0})"), "m"), 3.0);
  EXPECT_EQ(DoubleFromJSON(json::parse(R"({"m":-0.25})"), "m"), -0.25);
  EXPECT_EQ(DoubleFromJSON(json::parse(R"({"m":1e300})"), "m"), 1e300);
}

}  // namespace
}  // namespace ble::protocol
