/*
 * Checks FileMakerScript and the cFMUtils script helpers against an fmhost::Host that holds open
 * files with their script names and records each script start. The Scripts fixture opens two
 * files, builds a call record from the host and points the global gFMX_ExternCallPtr at it, which
 * the start calls need to reach the host. TearDown clears the pointer so later tests see none.
 * Started scripts are queued and are listed only after runPendingScripts.
 */
#include <gtest/gtest.h>

#include <string>

#include "TestText.h"
#include "fm_support/FileMakerScript.h"
#include "fm_support/cFMUtils.h"
#include "fmhost/Host.h"

namespace fm_support {
namespace {

using fm_support_testing::text;

class Scripts : public ::testing::Test {
 protected:
  void SetUp() override {
    host.openFile("file:/Users/demo/Sol.fmp12", {"Start", "On Event", "Stop"});
    // The second file's list has an empty script name, which the empty-name rows below depend on.
    host.openFile("file:/Users/demo/Other.fmp12", {"X", ""});
    record = host.makeCallRecord();
    // record is a fixture member, so the global pointer stays valid until TearDown resets it.
    gFMX_ExternCallPtr = &record;
  }
  void TearDown() override { gFMX_ExternCallPtr = nullptr; }

  fmhost::Host host{fmhost::HostConfig{60, fmx::kHostTypeClient, "Anna"}};
  fmx::CallRecord record;
};

// The std::string and fmx::Text forms must agree on every row. The file may be given with or
// without its extension, an empty file name means the current file, and a text of several lines is
// valid when each line is a whole script name.
TEST_F(Scripts, ScriptNameChecks) {
  const auto env = host.environment();
  const struct {
    const char* script;
    const char* file;
    bool valid;
  } cases[] = {
      {"Start", "Sol.fmp12", true},
      {"start", "Sol", true},  // letter case does not matter
      {"ON EVENT", "Sol", true},
      {"Sta", "Sol", false},             // part of a name is not a name
      {"Start\rOn Event", "Sol", true},  // whole lines in a row
      {"X", "Sol", false},
      {"X", "Other", true},
      {"", "Sol", false},  // only a file with an empty line has the empty name
      {"", "Other", true},
      {"Start", "Missing", false},
      {"Start", "", true},  // the current file
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileMakerScript::IsScriptNameValidInFile(c.script, c.file, *env), c.valid)
        << c.script << " in " << c.file;
    EXPECT_EQ(cFMUtils::IsScriptNameValidInFile(text(c.script), text(c.file), *env), c.valid)
        << c.script << " in " << c.file;
  }
}

// The file name is placed inside a quoted calculation, so its quotes and a trailing backslash must
// not end the string early. Kept inside the string, these names match no open file and every check
// is false.
TEST_F(Scripts, AFileNameCannotChangeTheCalculation) {
  const auto env = host.environment();
  // Unescaped, this would evaluate ScriptNames( "Other" ) & ScriptNames ( "Sol" ).
  const std::string hostile = "Other\" ) & ScriptNames ( \"Sol";
  EXPECT_FALSE(FileMakerScript::IsScriptNameValidInFile("XStart", hostile, *env));
  EXPECT_FALSE(FileMakerScript::IsScriptNameValidInFile("Stop", hostile, *env));
  EXPECT_FALSE(FileMakerScript::IsScriptNameValidInFile("Start", "Sol\\", *env));
}

TEST_F(Scripts, FileNameOfTheCurrentFile) {
  EXPECT_EQ(FileMakerScript::GetFileName(*host.environment()), "Sol.fmp12");
}

// The name is what follows the last slash or backslash of a file: path. A path with no slash after
// file: comes back whole, and with no open file the name is empty. 4089 is 4096 less the six bytes
// of file:/ and one terminator.
TEST(ScriptFileName, PathForms) {
  const struct {
    std::string path;
    std::string name;
  } cases[] = {
      {"file:/Users/demo/Sol.fmp12", "Sol.fmp12"},
      {"file:/Users/demo/dir\\sub\\Sol.fmp12", "Sol.fmp12"},
      {"file:Sol.fmp12", "file:Sol.fmp12"},
      // A path longer than the 4096-byte buffer is cut, never read past.
      {"file:/" + std::string(5000, 'a'), std::string(4089, 'a')},
  };
  for (const auto& c : cases) {
    // Each row uses its own host, so only that row's file is open.
    fmhost::Host host;
    host.openFile(c.path, {});
    EXPECT_EQ(FileMakerScript::GetFileName(*host.environment()), c.name) << c.path.substr(0, 40);
  }
  fmhost::Host withoutFile;
  EXPECT_EQ(FileMakerScript::GetFileName(*withoutFile.environment()), "");
}

// The four starts with known scripts are listed in call order. An unknown script returns nonzero,
// -50 from runFMScript, and is not queued. DoScript starts with halt control, StartFMScript passes
// on the control it is given, and runFMScript starts in the current file, recorded as Sol.
TEST_F(Scripts, StartingScripts) {
  const auto env = host.environment();
  FileMakerScript::DoScript("Sol.fmp12", "Start", "p1");
  FileMakerScript::CFMScript("Sol", "Stop").DoScriptWithParams("p2");
  EXPECT_EQ(cFMUtils::StartFMScript(*env, "Other", "X", fmx::kScriptControlPause, "p3"), 0);
  EXPECT_NE(cFMUtils::StartFMScript(*env, "Other", "Nope", fmx::kScriptControlPause, "p4"), 0);
  fmx::Data parameter;
  parameter.SetAsText(text("p5"), fmx::Locale());
  EXPECT_EQ(cFMUtils::runFMScript(text("On Event"), parameter, *env), 0);
  EXPECT_EQ(cFMUtils::runFMScript(text("Missing"), fmx::Data(), *env), -50);
  host.runPendingScripts();
  const auto& started = host.startedScripts();
  ASSERT_EQ(started.size(), 4u);
  EXPECT_EQ(started[0].fileName, "Sol.fmp12");
  EXPECT_EQ(started[0].scriptName, "Start");
  EXPECT_EQ(started[0].control, fmx::kScriptControlHalt);
  EXPECT_EQ(started[0].parameter, "p1");
  EXPECT_EQ(started[1].parameter, "p2");
  EXPECT_EQ(started[2].control, fmx::kScriptControlPause);
  EXPECT_EQ(started[2].parameter, "p3");
  EXPECT_EQ(started[3].fileName, "Sol");
  EXPECT_EQ(started[3].scriptName, "On Event");
  EXPECT_EQ(started[3].parameter, "p5");
}

// Equality compares script names only, with letter case, and ignores the file.
TEST(ScriptRecords, EqualByScriptNameOnly) {
  using FileMakerScript::CFMScript;
  EXPECT_TRUE(CFMScript("A.fmp12", "Run") == CFMScript("B.fmp12", "Run"));
  EXPECT_FALSE(CFMScript("A.fmp12", "Run") == CFMScript("A.fmp12", "run"));
  EXPECT_EQ(CFMScript("A.fmp12", "Run").ScriptName(), "Run");
}

// With gFMX_ExternCallPtr null, StartFMScript returns nonzero and DoScript starts nothing. The
// ASSERT checks that no earlier fixture left the pointer set.
TEST(ScriptStart, WithoutAHostRecordNothingStarts) {
  ASSERT_EQ(gFMX_ExternCallPtr, nullptr);
  fm_support_testing::SessionEnv env(1);
  EXPECT_NE(cFMUtils::StartFMScript(env, "Sol", "Start", 0, ""), 0);
  FileMakerScript::DoScript("Sol", "Start", "");  // must not crash
}

}  // namespace
}  // namespace fm_support
