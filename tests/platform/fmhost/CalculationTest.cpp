/*
 * Exercises the calculation evaluator of fmhost::Host with no plug-in loaded. The fixture opens
 * two files, each with its script names, on a client host. Table-driven cases check the text each
 * calculation yields, the error code each malformed or unresolvable calculation yields, and how
 * ScriptNames matches file names whatever their extension. Further tests cover per-session user
 * names, switching the current file, and what file-dependent values report when no file is open.
 * The first file opened is the current one, which is what Get ( FilePath ) and an empty
 * ScriptNames argument resolve to.
 */
#include <gtest/gtest.h>

#include <string>

#include "fmhost/Errors.h"
#include "fmhost/Host.h"

namespace {

class Calculation : public ::testing::Test {
 protected:
  // Sol is opened first, so it is the current file in every test using this fixture; Other is
  // reached only by name or through setCurrentFile.
  Calculation() {
    host.openFile("file:/Users/demo/Sol.fmp12", {"Start", "On Event", "Stop"});
    host.openFile("file:/Users/demo/Other.fmp12", {"X"});
  }
  // The third HostConfig value is the default session's user name, which Get ( UserName ) returns
  // when no session is given.
  fmhost::Host host{fmhost::HostConfig{60, fmx::kHostTypeClient, "Anna"}};
};

// The cases check several rules. Precedence: 2*3+4 gives 10, while 2*(3+4) gives 14. Division by
// zero gives "?" with error 0. A ¶ inside or outside quotes becomes a carriage return unless
// escaped with a backslash. Texts added with + are read as numbers. Function names match
// case-insensitively with spaces ignored, so "Script Names" and "scriptnames" reach the same
// function.
TEST_F(Calculation, Values) {
  const struct {
    const char* calculation;
    const char* text;
  } cases[] = {
      {"1+2", "3"},
      {"2*3+4", "10"},
      {"2*(3+4)", "14"},
      {"-2*-3", "6"},
      {"+5 - 7", "-2"},
      {"10/4", "2.5"},
      {".5 * 4", "2"},
      {"1/0", "?"},
      {"1 + 2 & \"x\"", "3x"},  // & binds looser than + and -
      {"\"a\" & 1+1", "a2"},
      {"\"say \\\"hi\\\"\"", "say \"hi\""},
      {"\"back\\\\slash\"", "back\\slash"},
      {"\"a¶b\"", "a\rb"},
      {"\"a\" & ¶ & \"b\"", "a\rb"},
      {"\"\\¶\"", "¶"},
      {"\"Ünï 😀\"", "Ünï 😀"},
      {"\"2\" + \"3\"", "5"},
      {"Get ( FilePath )", "file:/Users/demo/Sol.fmp12"},
      {"get(filename)", "Sol"},
      {"Get ( File Name )", "Sol"},
      {"GET(UserName)", "Anna"},
      {"Get ( ScriptParameter )", ""},
      {"ScriptNames ( \"Sol.fmp12\" )", "Start\rOn Event\rStop"},
      {"Script Names(\"other\")", "X"},
      {"scriptnames(\"\")", "Start\rOn Event\rStop"},
  };
  // The calculation is streamed into each failure message, so a failing row can be told from the
  // others.
  for (const auto& c : cases) {
    const fmhost::Evaluation result = host.evaluate(c.calculation);
    EXPECT_EQ(result.error, 0) << c.calculation;
    EXPECT_EQ(result.text(), c.text) << c.calculation;
  }
}

TEST_F(Calculation, Errors) {
  // 500 nested parentheses around 1; the test expects a general calculation error for it, not an
  // unbalanced-parentheses error.
  const std::string deep = std::string(500, '(') + "1" + std::string(500, ')');
  const struct {
    std::string calculation;
    fmx::ErrorCode error;
  } cases[] = {
      {"", fmhost::kErrorCalculation},
      {"1 +", fmhost::kErrorCalculation},
      {"1 # 2", fmhost::kErrorCalculation},
      {"1..2", fmhost::kErrorCalculation},
      {"(1", fmhost::kErrorUnbalancedParentheses},
      {"1)", fmhost::kErrorUnbalancedParentheses},
      {"Get(FilePath", fmhost::kErrorUnbalancedParentheses},
      {"\"abc", fmhost::kErrorUnterminatedText},
      {"\"abc\\\"", fmhost::kErrorUnterminatedText},
      {"1 2", fmhost::kErrorUnknownName},
      {"Nope(1)", fmhost::kErrorUnknownName},
      {"field", fmhost::kErrorUnknownName},
      {"Get(Nothing)", fmhost::kErrorUnknownName},
      {"Get()", fmhost::kErrorTooFewParameters},
      {"ScriptNames()", fmhost::kErrorTooFewParameters},
      {"ScriptNames(\"a\";\"b\")", fmhost::kErrorTooManyParameters},
      {"ScriptNames(\"Missing\")", fmhost::kErrorFileMissing},
      {deep, fmhost::kErrorCalculation},
  };
  // Only the first 40 characters are printed, so the 1001-character deep case keeps the failure
  // message short.
  for (const auto& c : cases)
    EXPECT_EQ(host.evaluate(c.calculation).error, c.error) << c.calculation.substr(0, 40);
}

// Opens a third file whose stem itself contains a dot. The rows show the matching rules: an exact
// name wins before the last dot is treated as an extension, and case and any final extension are
// ignored. A different stem (Solo), an extra extension (.fmp12.bak) or an empty stem counts as a
// missing file.
TEST_F(Calculation, ScriptNamesFindsAFileWhateverTheExtensionItIsNamedWith) {
  host.openFile("file:/Users/demo/Sol.v2.fmp12", {"Two"});
  const struct {
    const char* name;
    const char* scripts;  // null: no such file
  } cases[] = {
      {"Sol", "Start\rOn Event\rStop"},
      {"Sol.fmp12", "Start\rOn Event\rStop"},
      {"Sol.fmp7", "Start\rOn Event\rStop"},
      {"sol.FP7", "Start\rOn Event\rStop"},
      {"Other.x", "X"},
      // An exact name goes first: "Sol.v2" is that file, not "Sol" with the extension v2.
      {"Sol.v2", "Two"},
      {"Sol.v2.fmp5", "Two"},
      {"Sol.fmp12.bak", nullptr},
      {"Solo.fmp12", nullptr},
      {".fmp12", nullptr},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE labels every expectation in this iteration with the name being looked up.
    SCOPED_TRACE(c.name);
    const fmhost::Evaluation result =
        host.evaluate(std::string("ScriptNames ( \"") + c.name + "\" )");
    if (c.scripts) {
      EXPECT_EQ(result.error, 0);
      EXPECT_EQ(result.text(), c.scripts);
    } else {
      EXPECT_EQ(result.error, fmhost::kErrorFileMissing);
    }
  }
}

// addSession returns an id distinct from kDefaultSession; evaluating with that id sees the new
// session's user, while the call without an id still sees the configured user.
TEST_F(Calculation, SessionsHaveTheirOwnUser) {
  const fmx::uptr bob = host.addSession("Bob");
  EXPECT_NE(bob, fmhost::Host::kDefaultSession);
  EXPECT_EQ(host.evaluate("Get(UserName)", bob).text(), "Bob");
  EXPECT_EQ(host.evaluate("Get(UserName)").text(), "Anna");
}

// A failed setCurrentFile returns false and leaves the previous current file in place, which is
// why currentFile() still names Other.fmp12.
TEST_F(Calculation, CurrentFileCanChange) {
  EXPECT_TRUE(host.setCurrentFile("Other"));
  EXPECT_EQ(host.evaluate("Get(FilePath)").text(), "file:/Users/demo/Other.fmp12");
  EXPECT_FALSE(host.setCurrentFile("Missing"));
  EXPECT_EQ(host.currentFile()->name(), "Other.fmp12");
}

// A default-constructed Host has no files, so every file-dependent value reports kErrorFileMissing
// rather than empty text, including ScriptNames with an empty name.
TEST(CalculationWithoutFiles, FileValuesAreMissing) {
  fmhost::Host host;
  EXPECT_EQ(host.evaluate("Get(FilePath)").error, fmhost::kErrorFileMissing);
  EXPECT_EQ(host.evaluate("Get(FileName)").error, fmhost::kErrorFileMissing);
  EXPECT_EQ(host.evaluate("ScriptNames(\"\")").error, fmhost::kErrorFileMissing);
}

}  // namespace
