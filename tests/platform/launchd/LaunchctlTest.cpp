// The launchctl command, run as the installer's scripts run it, against a state folder of the
// test's own: agents start as processes of their own and are gone when bootout returns.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "applescript/ChildProcess.h"

namespace launchd {
namespace {

// Runs the launchctl program named by LAUNCHCTL_PROGRAM as a child process and checks its exit
// statuses, its messages and the processes it starts. SetUp makes a fresh folder with mkdtemp.
// agent writes property lists into that folder and records their labels. run sets
// LAUNCHCTL_STATE_DIR to a folder under it for each call. TearDown boots out every recorded label
// before deleting the folder, so no sleeper outlives a failed test. A Result with status -1 means
// the child could not be started at all.
struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// The state of process `pid` from /proc ('Z' for a zombie), or 0 when it is gone.
char processState(pid_t pid) {
  // When the process is gone the file cannot be opened, getline fails and the function answers 0.
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(file, line)) return 0;
  // The command name sits in parentheses and may itself hold spaces or ')', so the last ')' is
  // taken; the state letter is two characters on, past a space: in "123 (sleep) S 1" the ')' is at
  // 10 and 'S' at 12.
  const std::size_t close = line.rfind(')');
  return close + 2 < line.size() ? line[close + 2] : '\0';
}

class LaunchctlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "launchctl-test-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in the string's own buffer, so pattern then holds the created
    // path; an assert here stops the test before its body runs.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }

  void TearDown() override {
    // Every label written by agent is booted out, even ones the test already removed or never
    // loaded; those calls fail harmlessly and their status is ignored.
    for (const std::string& label : labels_) run({"bootout", "gui/501/" + label});
    std::filesystem::remove_all(root_);
  }

  Result run(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{LAUNCHCTL_PROGRAM};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string error;
    // Each call points the child's state at root_/state, so loaded services are seen only by later
    // calls in the same test.
    const auto outcome = applescript::runProcess(
        argv, std::vector<std::string>{"LAUNCHCTL_STATE_DIR=" + (root_ / "state").string()}, error);
    if (!outcome) {
      // A child that cannot be started records a failure but lets the test go on with the default
      // Result, status -1 and empty output.
      ADD_FAILURE() << error;
      return {};
    }
    return {outcome->exitStatus, outcome->standardOutput, outcome->standardError};
  }

  // Writes an agent that runs `program` and answers the property list's path.
  std::string agent(const std::string& label, const std::vector<std::string>& program,
                    bool runAtLoad = true) {
    // The label is recorded before anything can fail, so TearDown cleans it up even when bootstrap
    // or a later assert fails.
    labels_.push_back(label);
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        << "<key>Label</key><string>" << label << "</string>\n<key>ProgramArguments</key><array>";
    // Arguments go in without XML escaping, so they must not contain '<' or '&'.
    for (const std::string& argument : program) xml << "<string>" << argument << "</string>";
    // Every agent gets GREETING=hello there, which the first test looks for in the running
    // process's environment.
    xml << "</array>\n<key>RunAtLoad</key>" << (runAtLoad ? "<true/>" : "<false/>") << "\n"
        << "<key>EnvironmentVariables</key><dict><key>GREETING</key><string>hello there</string>"
        << "</dict>\n</dict>\n</plist>\n";
    const std::filesystem::path path = root_ / (label + ".plist");
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before its path is returned.
    std::ofstream(path) << xml.str();
    return path.string();
  }

  // The pid that print reports for `label`, or 0.
  pid_t printedPid(const std::string& label) {
    const Result printed = run({"print", "gui/501/" + label});
    const std::size_t at = printed.out.find("\tpid = ");
    // The value 7 is the length of "\tpid = "; stoi reads the digits after it and stops at the
    // newline. A missing pid line, as for an agent that is not running, gives 0.
    return at == std::string::npos ? 0 : std::stoi(printed.out.substr(at + 7));
  }

  std::filesystem::path root_;
  std::vector<std::string> labels_;
};

TEST_F(LaunchctlTest, BootstrapStartsTheProgramWithItsEnvironmentAndBootoutEndsIt) {
  const std::string plist = agent("com.example.sleeper", {"/bin/sleep", "1000"});
  const Result loaded = run({"bootstrap", "gui/501", plist});
  ASSERT_EQ(loaded.status, 0) << loaded.err;

  const Result printed = run({"print", "gui/501/com.example.sleeper"});
  EXPECT_EQ(printed.status, 0);
  EXPECT_NE(printed.out.find("state = running"), std::string::npos) << printed.out;
  EXPECT_NE(printed.out.find("path = " + plist), std::string::npos) << printed.out;
  const pid_t pid = printedPid("com.example.sleeper");
  ASSERT_GT(pid, 0);
  // A process whose session id equals its own pid is a session leader, so the agent was started in
  // a new session rather than in launchctl's.
  EXPECT_EQ(::getsid(pid), pid) << "the agent runs in a session of its own";

  std::ifstream environ("/proc/" + std::to_string(pid) + "/environ");
  std::string entries((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
  // Entries in /proc/<pid>/environ are separated by NULs; the 21 characters are the 9 of
  // "GREETING=", the 11 of the value and one NUL, so a longer value would not match.
  EXPECT_NE(entries.find(std::string("GREETING=hello there\0", 21)), std::string::npos);

  const Result again = run({"bootstrap", "gui/501", plist});
  // Bootstrapping a label that is already loaded fails with status 5 and leaves the running agent
  // alone.
  EXPECT_EQ(again.status, 5);
  EXPECT_EQ(again.err, "Bootstrap failed: 5: Input/output error\n");

  const Result stopped = run({"bootout", "gui/501", plist});
  EXPECT_EQ(stopped.status, 0) << stopped.err;
  const char state = processState(pid);
  // A zombie has exited but not yet been reaped, so either state shows the agent stopped before
  // bootout returned.
  EXPECT_TRUE(state == 0 || state == 'Z') << "still running when bootout returned: " << state;

  const Result gone = run({"print", "gui/501/com.example.sleeper"});
  // An unknown service in print answers status 113.
  EXPECT_EQ(gone.status, 113);
  EXPECT_EQ(gone.err, "Could not find service \"com.example.sleeper\" in domain for user gui: 501\n");
}

TEST_F(LaunchctlTest, BootoutByLabelAndUnknownServices) {
  const std::string plist = agent("com.example.label", {"/bin/sleep", "1000"});
  ASSERT_EQ(run({"bootstrap", "gui/501", plist}).status, 0);
  const pid_t pid = printedPid("com.example.label");
  ASSERT_GT(pid, 0);
  EXPECT_EQ(run({"enable", "gui/501/com.example.label"}).status, 0);

  EXPECT_EQ(run({"bootout", "gui/501/com.example.label"}).status, 0);
  const char state = processState(pid);
  EXPECT_TRUE(state == 0 || state == 'Z') << state;

  const Result unknown = run({"bootout", "gui/501/com.example.label"});
  // Booting out a label no longer loaded fails with 3, whether it is named by label or by plist
  // path.
  EXPECT_EQ(unknown.status, 3);
  EXPECT_EQ(unknown.err, "Boot-out failed: 3: No such process\n");
  EXPECT_EQ(run({"bootout", "gui/501", plist}).status, 3);
  EXPECT_EQ(run({"print", "gui/502/com.example.label"}).status, 113) << "domains are per user";
}

TEST_F(LaunchctlTest, AnAgentNotRunAtLoadIsLoadedWithoutAProcess) {
  const std::string plist = agent("com.example.idle", {"/bin/sleep", "1000"}, false);
  ASSERT_EQ(run({"bootstrap", "gui/501", plist}).status, 0);
  const Result printed = run({"print", "gui/501/com.example.idle"});
  EXPECT_EQ(printed.status, 0);
  // With RunAtLoad false the service is loaded but print reports it as not running.
  EXPECT_NE(printed.out.find("state = not running"), std::string::npos) << printed.out;
  EXPECT_EQ(run({"bootout", "gui/501/com.example.idle"}).status, 0);
}

TEST_F(LaunchctlTest, RefusesWhatItCannotDo) {
  const std::string missing = agent("com.example.missing", {"/nonexistent/program"});
  const Result notStarted = run({"bootstrap", "gui/501", missing});
  EXPECT_EQ(notStarted.status, 5);
  // A program that cannot be started makes bootstrap fail with 5 and leaves no service behind.
  EXPECT_EQ(run({"print", "gui/501/com.example.missing"}).status, 113) << "nothing was loaded";

  const std::filesystem::path bad = root_ / "bad.plist";
  // This list has a Label key without a value and no ProgramArguments.
  std::ofstream(bad) << "<plist><dict><key>Label</key></dict></plist>";
  EXPECT_EQ(run({"bootstrap", "gui/501", bad.string()}).status, 5);
  EXPECT_EQ(run({"bootstrap", "gui/501", (root_ / "absent.plist").string()}).status, 5);

  const struct {
    const char* name;
    std::vector<std::string> arguments;
  } usage[] = {
      {"nothing", {}},
      {"unknown command", {"load", "gui/501/x"}},
      {"other domain", {"print", "system/x"}},
      {"uid not a number", {"print", "gui/5a1/x"}},
      {"label with a slash", {"print", "gui/501/../x"}},
      {"bootstrap without plist", {"bootstrap", "gui/501"}},
      {"print without label", {"print", "gui/501"}},
  };
  for (const auto& c : usage) {
    SCOPED_TRACE(c.name);
    const Result result = run(c.arguments);
    // Each malformed command line must exit with 64, EX_USAGE, and explain itself on standard
    // error; SCOPED_TRACE names the failing case.
    EXPECT_EQ(result.status, 64);
    EXPECT_FALSE(result.err.empty());
  }
}

}  // namespace
}  // namespace launchd
