// The administrator-prompt stand-in: the one command form it compiles, the authorizer's
// answer, and how a script's exit reaches the caller; and the child processes it starts,
// waited for or on their own.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "applescript/AppleScript.h"
#include "applescript/ChildProcess.h"

namespace applescript {
namespace {

// An Authorizer that gives the same answer to every request, fixed when it is made, and keeps each
// prompt it was shown in order, so a test can check afterwards what the user would have been asked
// and how often.
class ScriptedAuthorizer final : public Authorizer {
 public:
  explicit ScriptedAuthorizer(bool allow) : allow_(allow) {}
  bool authorize(const std::string& prompt) override {
    prompts.push_back(prompt);
    return allow_;
  }
  std::vector<std::string> prompts;

 private:
  bool allow_;
};

std::string source(const std::string& commandLiteral, const std::string& promptLiteral) {
  return "do shell script \"" + commandLiteral + "\" with administrator privileges with prompt \"" +
         promptLiteral + "\"";
}

// Each case pairs a literal with the value left after both levels are undone. In "shell escapes in
// path", AppleScript turns \\$ into \$, and the shell then turns \$ into $, giving /tmp/$x`y"z\w.
// In "other backslash kept", \\n becomes \n, and the shell keeps the backslash because n is not
// special inside double quotes.
TEST(AppleScriptTest, CompilesTheOneFormAndReadsBothQuotingLevels) {
  const struct {
    const char* name;
    std::string source;
    std::string path;
    std::string prompt;
  } cases[] = {
      {"plain", source(R"(/bin/bash \"/tmp/s.sh\")", "Needs rights."), "/tmp/s.sh", "Needs rights."},
      {"quote in prompt", source(R"(/bin/bash \"/tmp/s.sh\")", R"(Say \"yes\")"), "/tmp/s.sh",
       "Say \"yes\""},
      {"backslash in prompt", source(R"(/bin/bash \"/tmp/s.sh\")", R"(a\\b)"), "/tmp/s.sh", "a\\b"},
      {"shell escapes in path", source(R"(/bin/bash \"/tmp/\\$x\\`y\\\"z\\\\w\")", "p"),
       "/tmp/$x`y\"z\\w", "p"},
      {"other backslash kept", source(R"(/bin/bash \"/tmp/a\\nb\")", "p"), "/tmp/a\\nb", "p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<AppleScript> script = AppleScript::compile(c.source);
    ASSERT_TRUE(script);
    EXPECT_EQ(script->scriptPath(), c.path);
    EXPECT_EQ(script->prompt(), c.prompt);
  }
}

// Each source here must give an empty optional: any other command, a missing privilege clause, a
// shell other than /bin/bash, an unquoted or empty path, extra commands, an active $ or backtick,
// an unclosed string, trailing text, or an escape other than \" and \\.
TEST(AppleScriptTest, RefusesEverythingElse) {
  const struct {
    const char* name;
    std::string source;
  } cases[] = {
      {"empty", ""},
      {"other command", "display dialog \"hi\""},
      {"no privileges", "do shell script \"/bin/bash \\\"/tmp/s.sh\\\"\""},
      {"not bash", source(R"(/bin/sh \"/tmp/s.sh\")", "p")},
      {"unquoted path", source(R"(/bin/bash /tmp/s.sh)", "p")},
      {"second command", source(R"(/bin/bash \"/tmp/s.sh\"; rm -rf /)", "p")},
      {"expansion in path", source(R"(/bin/bash \"/tmp/$(id).sh\")", "p")},
      {"backtick in path", source(R"(/bin/bash \"/tmp/`id`.sh\")", "p")},
      {"empty path", source(R"(/bin/bash \"\")", "p")},
      {"unclosed prompt", "do shell script \"/bin/bash \\\"/tmp/s.sh\\\"\" with administrator "
                          "privileges with prompt \"p"},
      {"text after prompt", source(R"(/bin/bash \"/tmp/s.sh\")", "p") + " and more"},
      {"unknown escape", source(R"(/bin/bash \"/tmp/s.sh\")", R"(\q)")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(AppleScript::compile(c.source));
  }
}

// Each test gets a fresh directory from mkdtemp, and TearDown removes it with everything in it, so
// script files and marker files never meet across tests.
class ExecutionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "applescript-XXXXXX").string();
    // mkdtemp replaces the XXXXXX inside the buffer itself, so pattern must be writable, and it is
    // read back into folder_ only after the call succeeds.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Writes body to s.sh, replacing any earlier file, and compiles a command that runs it with
  // bash. The path goes in between \" marks with no further escaping.
  AppleScript scriptRunning(const std::string& body) {
    const std::filesystem::path path = folder_ / "s.sh";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // compile or execute touches the file.
    std::ofstream(path) << body;
    std::optional<AppleScript> script =
        AppleScript::compile(source("/bin/bash \\\"" + path.string() + "\\\"", "Prompt"));
    EXPECT_TRUE(script);
    return *script;
  }

  std::filesystem::path folder_;
};

// When the authorizer refuses, the result must be kUserCanceled and the authorizer must have been
// asked exactly once, with the prompt text. The missing marker file shows the script never ran.
TEST_F(ExecutionTest, ACancelledPromptRunsNothing) {
  ScriptedAuthorizer cancel(false);
  const Execution execution =
      scriptRunning("touch '" + (folder_ / "ran").string() + "'").execute(cancel);
  ASSERT_TRUE(execution.error);
  EXPECT_EQ(execution.error->number, kUserCanceled);
  EXPECT_EQ(cancel.prompts, std::vector<std::string>{"Prompt"});
  EXPECT_FALSE(std::filesystem::exists(folder_ / "ran"));
}

// On success, result is standard output without its last newline ("hello\nworld"). On failure,
// number is the exit status and message is standard error, or a fixed text when standard error is
// empty; standard output is dropped. A kill by signal 9 shows as 128 + 9 = 137.
TEST_F(ExecutionTest, ResultsAndFailuresOfTheScript) {
  const struct {
    const char* name;
    std::string body;
    std::optional<int> number;  // none: success
    std::string text;           // the result, or the error message
  } cases[] = {
      {"output", "echo hello; echo world", std::nullopt, "hello\nworld"},
      {"no output", "true", std::nullopt, ""},
      {"message and status 1", "echo out; echo 'Port 1 is taken.' 1>&2; exit 1", 1,
       "Port 1 is taken."},
      {"status without message", "exit 3", 3, "The command exited with a non-zero status."},
      {"set -e stops", "set -e\nfalse\necho never", 1, "The command exited with a non-zero status."},
      {"killed", "kill -9 $$", 137, "The command exited with a non-zero status."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedAuthorizer allow(true);
    const Execution execution = scriptRunning(c.body).execute(allow);
    if (!c.number) {
      EXPECT_FALSE(execution.error);
      EXPECT_EQ(execution.result, c.text);
    } else {
      ASSERT_TRUE(execution.error);
      EXPECT_EQ(execution.error->number, c.number);
      EXPECT_EQ(execution.error->message, c.text);
    }
  }
}

// The given list replaces the inherited environment. ONLY_THIS is set, but HOME is not, so
// ${HOME:-none} expands to "none" and the whole result is "yesnone".
TEST_F(ExecutionTest, TheScriptGetsTheGivenEnvironment) {
  ScriptedAuthorizer allow(true);
  const Execution execution = scriptRunning("printf '%s' \"$ONLY_THIS\"; printf '%s' \"${HOME:-none}\"")
                                  .execute(allow, std::vector<std::string>{"ONLY_THIS=yes"});
  EXPECT_EQ(execution.result, "yesnone");
}

// 200000 and 150000 bytes are more than a usual pipe buffer holds. The child can only finish if
// runProcess drains both streams while it runs, not one after the other.
TEST(ChildProcessTest, ReadsBothStreamsInFullAndReportsUnstartablePrograms) {
  std::string error;
  const auto outcome = runProcess(
      {"/bin/bash", "-c", "head -c 200000 /dev/zero | tr '\\0' o; head -c 150000 /dev/zero | tr '\\0' e >&2"},
      std::nullopt, error);
  ASSERT_TRUE(outcome) << error;
  EXPECT_EQ(outcome->standardOutput, std::string(200000, 'o'));
  EXPECT_EQ(outcome->standardError, std::string(150000, 'e'));
  EXPECT_EQ(outcome->exitStatus, 0);

  EXPECT_FALSE(runProcess({"/nonexistent/program"}, std::nullopt, error));
  EXPECT_NE(error.find("/nonexistent/program"), std::string::npos);
}

// Field 6 (the session) of /proc/PID/stat, counted from the command name's closing parenthesis.
pid_t sessionOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(file, line);
  // The command name may contain spaces or parentheses, so parsing starts after the last ')'. The
  // fields that follow are state, parent, process group and then session. If the file cannot be
  // read, rfind gives npos, npos + 1 wraps to 0, and session stays 0.
  std::istringstream fields(line.substr(line.rfind(')') + 1));
  std::string state;
  pid_t parent = 0;
  pid_t group = 0;
  pid_t session = 0;
  fields >> state >> parent >> group >> session;
  return session;
}

// Waits until the started child has ended, at most 10 s.
bool ended(const DetachedProcess& process) {
  pollfd ready{process.exitFd, POLLIN, 0};
  // poll returns 1 once exitFd is readable, which is taken as the child's end. It returns 0 after
  // the 10000 ms timeout, which gives false.
  return ::poll(&ready, 1, 10000) == 1;
}

// A detached child must lead its own session (session id equals its pid) and have all three
// standard streams on /dev/null. reapIfEnded gives nullopt while the child runs, then its status,
// and -1 once the pid has already been reaped. The caller owns exitFd and closes it.
TEST(ChildProcessTest, ADetachedChildRunsOnItsOwnAndIsReapedWithItsStatus) {
  std::string error;
  // Found on PATH; it outlives this check unless ended.
  const std::optional<DetachedProcess> sleeper = startDetached({"sleep", "30"}, error);
  ASSERT_TRUE(sleeper) << error;
  EXPECT_EQ(sessionOf(sleeper->pid), sleeper->pid) << "not in a session of its own";
  for (const char* stream : {"0", "1", "2"}) {
    std::error_code failure;
    const std::filesystem::path target = std::filesystem::read_symlink(
        "/proc/" + std::to_string(sleeper->pid) + "/fd/" + stream, failure);
    EXPECT_EQ(target, "/dev/null") << "standard stream " << stream;
  }
  EXPECT_EQ(reapIfEnded(sleeper->pid), std::nullopt) << "still running";
  ::kill(sleeper->pid, SIGKILL);
  ASSERT_TRUE(ended(*sleeper));
  // A child ended by a signal reports 128 plus the signal number, here 128 + 9 = 137.
  EXPECT_EQ(reapIfEnded(sleeper->pid), 128 + SIGKILL);
  EXPECT_EQ(reapIfEnded(sleeper->pid), -1) << "reaped once only";
  ::close(sleeper->exitFd);

  const std::optional<DetachedProcess> failing = startDetached({"sh", "-c", "exit 4"}, error);
  ASSERT_TRUE(failing) << error;
  ASSERT_TRUE(ended(*failing));
  EXPECT_EQ(reapIfEnded(failing->pid), 4);
  ::close(failing->exitFd);

  // A program that is not found must make startDetached itself fail, with the name in error,
  // rather than start a child that exits.
  EXPECT_FALSE(startDetached({"hble-no-such-program"}, error));
  EXPECT_NE(error.find("hble-no-such-program"), std::string::npos);
}

}  // namespace
}  // namespace applescript
