/*
 * Tests the per-session last-error store: setLastError records a code and message for the
 * environment's session and writes a result value, and getLastErrorCode and getLastErrorMessage
 * read them back as text. code and message wrap the readers so that cases compare plain strings,
 * and SessionEnv supplies a fixed session id without a host. Each test and case uses its own
 * session id, so entries stored by other tests cannot affect it.
 */
#include <gtest/gtest.h>

#include "TestText.h"
#include "fm_support/LastError.h"

namespace fm_support {
namespace {

using fm_support_testing::SessionEnv;
using fm_support_testing::utf8;

// Besides returning the code, this checks that it is stored as text.
std::string code(const fmx::ExprEnv& env) {
  fmx::Data result;
  getLastErrorCode(env, result);
  EXPECT_EQ(result.GetNativeType(), fmx::Data::kText);
  return utf8(result.GetAsText());
}

std::string message(const fmx::ExprEnv& env) {
  fmx::Data result;
  getLastErrorMessage(env, result);
  return utf8(result.GetAsText());
}

// A session that never stored anything reads as code 0 with No error.
TEST(LastError, ASessionWithoutAnErrorReadsNoError) {
  const SessionEnv env(1001);
  EXPECT_EQ(code(env), "0");
  EXPECT_EQ(message(env), "No error");
}

// Each case first stores -7 and earlier, so storedCode and storedMessage show whether the second
// call overwrote it. A nonzero code always stores and returns ?, and an empty message takes the
// default text only with useDefaultMessage. Code 0 stores 0 and No error only with storeNoError,
// and its result is the given message, else 0 with useDefaultMessage, else empty.
TEST(LastError, EveryFlagCombination) {
  const struct {
    std::int16_t code;
    const char* message;
    bool useDefaultMessage;
    bool storeNoError;
    const char* result;
    const char* storedCode;  // after the previous entry -7 / "earlier"
    const char* storedMessage;
  } cases[] = {
      {-50, "Bad", true, true, "?", "-50", "Bad"},
      {-50, "Bad", false, false, "?", "-50", "Bad"},
      {-50, "", true, false, "?", "-50", "Wrong Parameter"},
      {-50, "", false, true, "?", "-50", ""},
      {0, "Plug-in got wrong parameters", true, true, "Plug-in got wrong parameters", "0",
       "No error"},
      {0, "Text", false, false, "Text", "-7", "earlier"},
      {0, "", true, true, "0", "0", "No error"},
      {0, "", true, false, "0", "-7", "earlier"},
      {0, "", false, true, "", "0", "No error"},
      {0, "", false, false, "", "-7", "earlier"},
      {12345, "", true, true, "?", "12345", "Error code has no Error Message"},
  };
  // Pre-incrementing from 2000 gives each case a fresh session: 2001, 2002 and so on.
  fmx::uptr session = 2000;
  for (const auto& c : cases) {
    const SessionEnv env(++session);
    fmx::Data result;
    setLastError(-7, "earlier", result, env, true, true);
    setLastError(c.code, c.message, result, env, c.storeNoError, c.useDefaultMessage);
    const std::string label = std::to_string(c.code) + " '" + c.message + "'";
    EXPECT_EQ(utf8(result.GetAsText()), c.result) << label;
    EXPECT_EQ(result.GetNativeType(), fmx::Data::kText) << label;
    EXPECT_EQ(code(env), c.storedCode) << label;
    EXPECT_EQ(message(env), c.storedMessage) << label;
  }
}

// Writing to one session leaves another untouched, and an unset session still reads 0.
TEST(LastError, SessionsKeepSeparateEntries) {
  const SessionEnv first(3001), second(3002);
  fmx::Data result;
  setLastError(-80, "", result, first, true, true);
  EXPECT_EQ(code(first), "-80");
  EXPECT_EQ(message(first), "Timeout Error");
  EXPECT_EQ(code(second), "0");
  setLastError(0, "", result, second, true, true);
  EXPECT_EQ(code(first), "-80");
  EXPECT_EQ(message(second), "No error");
}

// Known codes map to fixed text, 0 maps to the text 0, and unlisted codes such as -52 and 1 fall
// back to Error code has no Error Message.
TEST(LastError, DefaultMessages) {
  const struct {
    std::int16_t code;
    const char* message;
  } cases[] = {
      {-80, "Timeout Error"},
      {-50, "Wrong Parameter"},
      {-4, "Not Implemented"},
      {0, "0"},
      {100, "Could not send push notification"},
      {102, "Notifications are not allowed"},
      {103, "Application is not installed"},
      {2400, "Uknown Error"},
      {-52, "Error code has no Error Message"},
      {1, "Error code has no Error Message"},
  };
  for (const auto& c : cases) EXPECT_EQ(getErrorMessage(c.code), c.message) << c.code;
  const std::string serviceError = getErrorMessage(101);
  // The ASSERT keeps size() - 9 from wrapping around. Only the ending of code 101's text is fixed,
  // so only its last nine characters are checked.
  ASSERT_GE(serviceError.size(), 9u);
  EXPECT_EQ(serviceError.substr(serviceError.size() - 9), "API error");
}

}  // namespace
}  // namespace fm_support
