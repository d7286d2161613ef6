/*
 * Pins the network plug-in's option validators, text helpers and error texts against tables of
 * inputs and expected results. The helpers at the top turn UTF-8 literals into fmx::Text and
 * fmx::Data, so each row can be written as plain strings. Each table loop uses SCOPED_TRACE, so a
 * failing row names itself. The last test needs installErrorMessages to be called before
 * setLastError and getLastErrorMessage, with a SessionEnv passed to both calls.
 */
#include <gtest/gtest.h>

#include <string>

#include "fm_support/LastError.h"
#include "net_plugin/encoding/DataEncoding.h"
#include "net_plugin/errors/ErrorTexts.h"
#include "net_plugin/options/TextHelpers.h"
#include "net_plugin/options/Validators.h"

namespace halyon {
namespace {

// The length is passed explicitly, so multibyte UTF-8 characters keep their exact bytes rather
// than depending on a terminating zero.
fmx::Text text(const std::string& utf8) {
  fmx::Text t;
  t.AssignWithLength(utf8.data(), static_cast<fmx::uint32>(utf8.size()), fmx::Text::kUtf8);
  return t;
}

std::string utf8(const fmx::Text& t) {
  return StringFromFmText(t);
}

// Text data in the locale the fresh Data already reports, so validators see a text-typed value.
fmx::Data textData(const std::string& utf8Text) {
  fmx::Data data;
  data.SetAsText(text(utf8Text), data.GetLocale());
  return data;
}

// Number-typed data, used to show that validators judge a value by its type as well as its
// contents.
fmx::Data numberData(double value) {
  fmx::Data data;
  fmx::FixPt number;
  number.AssignDouble(value);
  data.SetAsNumber(number);
  return data;
}

TEST(Validators, EncodingNames) {
  const struct {
    const char* name;
    bool accepted;
    int encoding;
  } cases[] = {
      {"", true, 1},         {"UTF-8", true, 1},    {"UTF-16", true, 0}, {"UTF-16BE", true, 4},
      {"UTF-16LE", true, 5}, {"ASCII", true, 3},    {"Hex", true, 2},    {"utf-8", false, -1},
      {"HEX", false, -1},    {"UTF-32", false, -1}, {"|", false, -1},    {" UTF-8", false, -1},
  };
  // Each row checks both the verdict and the code written to the out parameter, and a rejected
  // name must leave it at -1. Matching is exact and case-sensitive, so "utf-8", "HEX" and " UTF-8"
  // all fail.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int encoding = -1;
    EXPECT_EQ(is_encoding(textData(c.name), encoding), c.accepted);
    EXPECT_EQ(encoding, c.encoding);
  }
  int encoding = -1;
  // Number data and empty data are both rejected, and encoding must still be -1 afterwards.
  EXPECT_FALSE(is_encoding(numberData(1), encoding));
  EXPECT_FALSE(is_encoding(fmx::Data(), encoding));
  EXPECT_EQ(encoding, -1);
}

TEST(Validators, TerminatorsAndTimeouts) {
  // Empty data, empty text and any text are accepted as terminators, but a number is not.
  EXPECT_TRUE(can_be_terminator(fmx::Data()));
  EXPECT_TRUE(can_be_terminator(textData("")));
  EXPECT_TRUE(can_be_terminator(textData("\r\n")));
  EXPECT_FALSE(can_be_terminator(numberData(5)));

  // Numbers of any sign and digit-only text pass as timeouts. The two 511-character rows show that
  // only the first 511 bytes are examined: a letter at byte 512 goes unseen, while one at byte 511
  // is caught.
  const struct {
    fmx::Data value;
    bool timeout;
    const char* what;
  } cases[] = {
      {numberData(5), true, "number"},
      {numberData(-2.5), true, "negative number"},
      {textData("30"), true, "digits"},
      {textData(""), true, "empty text"},
      {textData("3.5"), false, "decimal point"},
      {textData("-1"), false, "sign"},
      {textData(" 1"), false, "blank"},
      {textData("ten"), false, "word"},
      {textData(std::string(511, '7')), true, "511 digits"},
      {textData(std::string(511, '7') + "x"), true, "past the bytes read"},
      {textData(std::string(510, '7') + "x"), false, "within the bytes read"},
      {fmx::Data(), false, "no value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(can_be_timeout(c.value), c.timeout);
  }
}

TEST(TextHelpers, DefaultTerminators) {
  // Code 2, which "Hex" maps to above, gets its terminator as hex digits, and every other listed
  // code gets a raw CR LF.
  EXPECT_EQ(getDefaultTerminator(2), "0D0A");
  for (int encoding : {0, 1, 3, 4, 5})
    EXPECT_EQ(getDefaultTerminator(encoding), "\r\n") << encoding;
}

TEST(TextHelpers, FindAndReplace) {
  // The rows cover a replacement that contains the search text, which is not rescanned, so "abab"
  // only doubles. They also cover non-overlapping matches ("aaaa" becomes "aa"), an empty search
  // that changes nothing, and multibyte UTF-8 around a match.
  const struct {
    const char *text, *search, *replacement, *expected;
  } cases[] = {
      {"a\rb\rc", "\r", "\r\n", "a\r\nb\r\nc"},
      {"aaaa", "aa", "a", "aa"},
      {"abab", "ab", "abab", "abababab"},
      {"xyz", "q", "r", "xyz"},
      {"xyz", "", "r", "xyz"},
      {"", "a", "b", ""},
      {"žluť\rkůň", "\r", "¶", "žluť¶kůň"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    fmx::Text t = text(c.text);
    FindandReplace(t, text(c.search), text(c.replacement));
    EXPECT_EQ(utf8(t), c.expected);
  }
}

TEST(TextHelpers, SmallStringHelpers) {
  std::string s = "a-b-c";
  // Only the first match is replaced, and a missing search text leaves the string as it is.
  replace_first(s, "-", "+");
  EXPECT_EQ(s, "a+b-c");
  replace_first(s, "x", "y");
  EXPECT_EQ(s, "a+b-c");

  // An empty element still gets its separator, so {"a","","c"} joined with CR has two CRs in a
  // row.
  EXPECT_EQ(joinStrings({}, ","), "");
  EXPECT_EQ(joinStrings({"a"}, ","), "a");
  EXPECT_EQ(joinStrings({"a", "", "c"}, "\r"), "a\r\rc");

  EXPECT_EQ(StringFromFmText(text("")), "");
  // Outside ASCII nothing is cut short, however many bytes a character takes.
  EXPECT_EQ(StringFromFmText(text("čřž😀€")), "čřž😀€");

  const struct {
    const char* text;
    bool host;
  } hosts[] = {
      {"10.0.0.5", true}, {"example.org", true}, {"localhost", true}, {"", true},
      {"12", false},      {"LOCALHOST", false},  {"abc", false},
  };
  // Dotted addresses, dotted names, "localhost" and even an empty string pass. A bare number,
  // uppercase LOCALHOST and a dotless word fail.
  for (const auto& h : hosts) EXPECT_EQ(IsIPaddress(h.text), h.host) << h.text;
}

TEST(ErrorTexts, ConstantsKeepTheirWording) {
  // EXPECT_STREQ compares characters rather than pointers, so any change in wording fails here.
  EXPECT_STREQ(ERR_MSG_PARAM, "Plug-in got wrong parameters");
  EXPECT_STREQ(ERR_MSG_CONNECT, "Cannot establish connection");
  EXPECT_STREQ(ERR_MSG_DISCO, "Error while disconnecting");
  EXPECT_STREQ(ERR_MSG_NOTONLIST, "Connection not on a list");
  EXPECT_STREQ(ERR_MSG_RECEIVE, "Failed to receive a message");
  EXPECT_STREQ(ERR_MSG_SEND, "Error while sending a message");
  EXPECT_STREQ(ERR_MSG_FMS_ONLY, "This function can be run only on a FM server");
  EXPECT_STREQ(ERR_MSG_NO_HELPER, "Helper App is not responding");
  EXPECT_STREQ(ERR_MSG_HEX, "Data is not a valid hex-string");
  EXPECT_STREQ(ERR_MSG_SERVERID, "Invalid server ID");
  EXPECT_STREQ(ERR_MSG_SERVER_START, "Cannot start a server");
  EXPECT_STREQ(ERR_MSG_SERVER_STOP, "Cannot stop a server");
  EXPECT_STREQ(ERR_MSG_SOCKET, "Socket already in use");
  EXPECT_STREQ(ERR_MSG_CONNID, "Invalid connection ID");
  EXPECT_STREQ(ERR_MSG_CLOSED, "Connection closed");
  EXPECT_STREQ(ERR_MSG_OK, "No error");
}

TEST(ErrorTexts, CodesGiveTheirTextsOrTheDefault) {
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {-3286, "Invalid SSL Cerfificae"},
      {-3260, "Connection refused by host"},
      {-3259, "Connection attempt timed-out"},
      {-3257, "Win Socket Api error"},
      {-3256, "Socket is not connected"},
      {-3247, "Address already in use"},
      {-3218, "Invalid server ID"},
      {-3, "Data is not a valid hex-string"},
      {-3150, "default"},
      {0, "default"},
      {-50, "default"},
  };
  // Codes outside the table, such as 0, -50 and -3150, fall back to the caller's default text.
  for (const auto& c : cases) EXPECT_EQ(errMsgFromCode(c.code, "default"), c.text) << c.code;
}

// An environment of one session that evaluates nothing.
class SessionEnv : public fmx::ExprEnv {
 public:
  // Every evaluation fails with 1200 and the session is fixed at 77, so the last-error calls can
  // run without a real host.
  fmx::ErrorCode Evaluate(const fmx::Text&, fmx::Data&) const override { return 1200; }
  fmx::uptr SessionID() const override { return 77; }
};

TEST(ErrorTexts, ThePluginsDefaultMessagesAddOneRow) {
  // Codes -52, -50 and -80 have their own messages, and an unknown code such as 12345 gets the
  // fallback sentence.
  EXPECT_EQ(getErrorMessage(-52), "Solution XML is not loaded");
  EXPECT_EQ(getErrorMessage(-50), "Wrong Parameter");
  EXPECT_EQ(getErrorMessage(-80), "Timeout Error");
  EXPECT_EQ(getErrorMessage(12345), "Error code has no Error Message");

  // Once installed (at start-up), a last error stored without a message gets the row too.
  installErrorMessages();
  const SessionEnv env;
  fmx::Data result;
  // The error is stored with an empty message, and "?" is left in the result.
  fm_support::setLastError(-52, "", result, env, true, true);
  EXPECT_EQ(utf8(result.GetAsText()), "?");
  // The empty message comes back filled from the installed row for -52, and storing -50 afterwards
  // replaces it.
  fm_support::getLastErrorMessage(env, result);
  EXPECT_EQ(utf8(result.GetAsText()), "Solution XML is not loaded");
  fm_support::setLastError(-50, "", result, env, true, true);
  fm_support::getLastErrorMessage(env, result);
  EXPECT_EQ(utf8(result.GetAsText()), "Wrong Parameter");
}

}  // namespace
}  // namespace halyon
