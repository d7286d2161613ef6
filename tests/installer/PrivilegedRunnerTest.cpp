// The privileged runner: the AppleScript text it builds, the temporary script file's life and
// the errors a run can end with.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "InstallRoot.h"
#include "installer/PrivilegedRunner.h"

namespace installer {
namespace {

using testing::ScriptedAuthorizer;

// Each case checks two layers of quoting. The path is first put in double quotes for bash, and
// then the whole shell command and the prompt become AppleScript string literals, so every
// backslash and quote added by the first layer is escaped again. For example, the path's `$`
// becomes `\$` for bash and then `\\$` in the AppleScript text, and its `\` becomes `\\` and then
// `\\\\`. The prompt goes through only the AppleScript layer: `a\"b` becomes `a\\\"b`.
TEST(PrivilegedRunnerSourceTest, EscapesForTheShellAndThenForAppleScript) {
  const struct {
    const char* name;
    std::string path;
    std::string prompt;
    std::string source;
  } cases[] = {
      {"installer prompt", "/tmp/hble-helperapp-installer-1.sh", kInstallPrompt,
       "do shell script \"/bin/bash \\\"/tmp/hble-helperapp-installer-1.sh\\\"\" with administrator "
       "privileges with prompt \"HBLE Helper App Installer needs administrator privileges to install "
       "the helper app.\""},
      {"uninstaller prompt", "/tmp/s.sh", kUninstallPrompt,
       "do shell script \"/bin/bash \\\"/tmp/s.sh\\\"\" with administrator privileges with prompt "
       "\"HBLE Helper App Uninstaller needs administrator privileges to remove the helper app.\""},
      {"quote in prompt", "/tmp/s.sh", "Say \"yes\"",
       "do shell script \"/bin/bash \\\"/tmp/s.sh\\\"\" with administrator privileges with prompt "
       "\"Say \\\"yes\\\"\""},
      {"backslash before quote in prompt", "/tmp/s.sh", "a\\\"b",
       "do shell script \"/bin/bash \\\"/tmp/s.sh\\\"\" with administrator privileges with prompt "
       "\"a\\\\\\\"b\""},
      {"shell characters in path", "/tmp/$x`y\"z\\w.sh", "p",
       "do shell script \"/bin/bash \\\"/tmp/\\\\$x\\\\`y\\\\\\\"z\\\\\\\\w.sh\\\"\" with administrator "
       "privileges with prompt \"p\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = PrivilegedRunner::appleScriptSource(c.path, c.prompt);
    EXPECT_EQ(source, c.source);
    // What the prompt stand-in reads back is exactly what went in.
    const auto script = applescript::AppleScript::compile(source);
    // ASSERT returns from the whole test, so a source that does not compile also skips the cases
    // after it.
    ASSERT_TRUE(script);
    EXPECT_EQ(script->scriptPath(), c.path);
    EXPECT_EQ(script->prompt(), c.prompt);
  }
}

// Each test gets its own fresh folder under the system temporary directory, and the folder is
// removed again afterwards.
class PrivilegedRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "hble-runner-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place, which is why the string's own buffer is
    // passed. It returns nullptr when no folder could be made.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  // remove_all also deletes whatever a run left inside the folder.
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path folder_;
};

// All cases share one folder. The empty-leftover check after each case therefore also shows that
// no earlier case left its script behind.
TEST_F(PrivilegedRunnerTest, OutcomesOfARunAndNoScriptLeftBehind) {
  const struct {
    const char* name;
    bool allow;
    std::string script;
    // Empty on success, as the std::nullopt cases show.
    Outcome error;
    std::string output;
  } cases[] = {
      {"success", true, "echo done", std::nullopt, "done"},
      // The file is the script's own, readable by its owner only, while it runs.
      {"owner-only file", true, "stat -c %a \"$0\"", std::nullopt, "700"},
      {"failure message", true,
       "echo 'Port 2000 is already in use by another process.' 1>&2\nexit 1",
       failed("Port 2000 is already in use by another process."), ""},
      {"cancelled", false, "echo never", cancelled(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh authorizer for each case, so `prompts` holds only this run's prompt. Exactly one is
    // expected, whether the run is allowed or refused.
    ScriptedAuthorizer authorizer(c.allow);
    const PrivilegedRunner runner(folder_, authorizer);
    const RunResult result = runner.run(c.script, "Prompt \"quoted\"");
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(authorizer.prompts, std::vector<std::string>{"Prompt \"quoted\""});
    EXPECT_TRUE(testing::leftoverScripts(folder_).empty());
  }
  EXPECT_EQ(cancelled().description, "Cancelled.");
  EXPECT_EQ(scriptCompilationFailed().description, "Could not prepare the installer script.");
}

TEST_F(PrivilegedRunnerTest, AnUnwritableFolderFailsBeforeAnyPrompt) {
  ScriptedAuthorizer authorizer(true);
  // A folder that does not exist cannot take the script file. The run must fail with
  // ErrorKind::file before it asks the authorizer, so the file is written before any prompt.
  const PrivilegedRunner runner(folder_ / "missing", authorizer);
  const RunResult result = runner.run("echo hi", "Prompt");
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->kind, ErrorKind::file);
  EXPECT_TRUE(authorizer.prompts.empty());
}

TEST_F(PrivilegedRunnerTest, AFolderWhoseNameAShellWouldExpandIsPreparedNotRun) {
  // The path reaches bash as one argument; nothing in it is run.
  const std::filesystem::path odd = folder_ / "$(touch pwned) `id` \"q\" \\";
  // The folder must exist so the script file can be written into it.
  std::filesystem::create_directories(odd);
  ScriptedAuthorizer authorizer(true);
  const PrivilegedRunner runner(odd, authorizer);
  // The script prints `$0`, its own path, so the output's parent folder must be the odd folder
  // exactly as named.
  const RunResult result = runner.run("printf '%s' \"$0\"", "Prompt");
  EXPECT_FALSE(result.error) << result.error->description;
  EXPECT_EQ(std::filesystem::path(result.output).parent_path(), odd);
  // A relative path in the current directory: it would exist only if the `$(touch pwned)` in the
  // folder name had been run.
  EXPECT_FALSE(std::filesystem::exists("pwned"));
  EXPECT_TRUE(testing::leftoverScripts(odd).empty());
}

}  // namespace
}  // namespace installer
