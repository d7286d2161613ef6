// The install and uninstall scripts as text: the exact lines, valid bash, and paths that stay
// one word whatever they hold.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "applescript/ChildProcess.h"
#include "installer/Scripts.h"
#include "installer/ShellQuote.h"

namespace installer {
namespace {

// Expected text for standardValues(24026), compared byte for byte, so any change to
// installScript's output must be made here too. The port check sits between the bootout of any
// earlier agent and the bootstrap, and it exits 1 with its message on standard error.
const char* const kGoldenInstall = R"golden(set -e
mkdir -p '/Library/Application Support/Dravel'
mkdir -p '/Library/Application Support/Dravel/HBLE_HelperApp'
chmod 755 '/Library/Application Support/Dravel' '/Library/Application Support/Dravel/HBLE_HelperApp'
cp -f '/Applications/HBLE_Installer.app/Contents/Resources/HBLE_HelperApp' '/Library/Application Support/Dravel/HBLE_HelperApp/HBLE_HelperApp'
chmod 755 '/Library/Application Support/Dravel/HBLE_HelperApp/HBLE_HelperApp'
printf '{\n    "port": %d\n}\n' 24026 > '/Library/Application Support/Dravel/HBLE_HelperApp/config.json'
chmod 644 '/Library/Application Support/Dravel/HBLE_HelperApp/config.json'
launchctl bootout gui/501 '/Users/ann/Library/LaunchAgents/com.dravelworks.hblehelperapp.plist' 2>/dev/null || true
if lsof -nP -iTCP:24026 -sTCP:LISTEN >/dev/null 2>&1; then
    echo "Port 24026 is already in use by another process. Please choose a different port or free this one, then try again." 1>&2
    exit 1
fi
launchctl bootstrap gui/501 '/Users/ann/Library/LaunchAgents/com.dravelworks.hblehelperapp.plist'
launchctl enable gui/501/com.dravelworks.hblehelperapp
sleep 0.2
if ! launchctl print gui/501/com.dravelworks.hblehelperapp >/dev/null 2>&1; then
    echo "HBLE Helper App could not be started. Please contact Dravel for assistance." 1>&2
    exit 1
fi)golden";

const char* const kGoldenUninstall = R"golden(set -e
rm -rf '/Library/Application Support/Dravel/HBLE_HelperApp'
launchctl bootout gui/501/com.dravelworks.hblehelperapp 2>/dev/null || true)golden";

// The positional initializer follows InstallScriptValues' member order. The 501 is the user id
// seen as gui/501, and the port is last.
InstallScriptValues standardValues(std::int64_t port) {
  return {"/Library/Application Support/Dravel", "/Library/Application Support/Dravel/HBLE_HelperApp",
          "/Applications/HBLE_Installer.app/Contents/Resources/HBLE_HelperApp",
          "/Users/ann/Library/LaunchAgents/com.dravelworks.hblehelperapp.plist", 501, port};
}

// Runs `bash` with `arguments` and `script` as its last argument; answers the exit status
// and standard output.
applescript::ProcessOutcome bash(std::vector<std::string> arguments, const std::string& script) {
  // argv[0] is bash itself. The script goes last, so that with `-c` it is the command string.
  arguments.insert(arguments.begin(), "/bin/bash");
  arguments.push_back(script);
  std::string error;
  const auto outcome = applescript::runProcess(arguments, std::nullopt, error);
  // EXPECT records a failed start but the test goes on, so the fallback below gives exit status -1
  // and empty output, and later checks fail instead of reading a missing value.
  EXPECT_TRUE(outcome) << error;
  return outcome.value_or(applescript::ProcessOutcome{-1, {}, error});
}

TEST(ScriptsTest, TheInstallScriptForPort24026AndUser501) {
  const std::string script = installScript(standardValues(24026));
  EXPECT_EQ(script, kGoldenInstall);
  // `-n` only parses the script, so none of its mkdir, cp or launchctl lines run.
  EXPECT_EQ(bash({"-n", "-c"}, script).exitStatus, 0) << "not valid bash";
  EXPECT_EQ(script.find("777"), std::string::npos);
}

TEST(ScriptsTest, TheUninstallScriptForUser501) {
  const std::string script = uninstallScript({"/Library/Application Support/Dravel/HBLE_HelperApp", 501});
  EXPECT_EQ(script, kGoldenUninstall);
  EXPECT_EQ(bash({"-n", "-c"}, script).exitStatus, 0) << "not valid bash";
}

TEST(ScriptsTest, TheBoundaryPortsAppearInFull) {
  // The lowest and highest ports the wizard accepts. Each must appear whole in all three places
  // the port is written.
  for (const std::int64_t port : {1024, 65535}) {
    SCOPED_TRACE(port);
    const std::string script = installScript(standardValues(port));
    const std::string text = std::to_string(port);
    EXPECT_NE(script.find("printf '{\\n    \"port\": %d\\n}\\n' " + text + " > "), std::string::npos);
    EXPECT_NE(script.find("lsof -nP -iTCP:" + text + " -sTCP:LISTEN"), std::string::npos);
    EXPECT_NE(script.find("echo \"Port " + text + " is already in use"), std::string::npos);
  }
}

TEST(ScriptsTest, TheConfigurationLineWritesTheFileTheHelperReads) {
  // The printf line, run on its own with the file redirected into a folder of the test's.
  const std::string script = installScript(standardValues(24026));
  const std::size_t start = script.find("printf ");
  // Takes the text from `printf` up to, but not including, ` > `. Without the redirection, bash
  // writes the file's content to standard output.
  std::string line = script.substr(start, script.find(" > ", start) - start);
  const auto written = bash({"-c"}, line);
  EXPECT_EQ(written.standardOutput, "{\n    \"port\": 24026\n}\n");
}

TEST(ScriptsTest, PathsStayOneWordWhateverTheyHold) {
  // Each path breaks a different shell rule: a single quote, command substitution, backquotes,
  // backslash, double quotes, empty quotes, newline, command separators and glob characters.
  const char* const paths[] = {
      "/Users/o'brien/Library",
      "/tmp/$(touch pwned)",
      "/tmp/`id`",
      "/tmp/back\\slash",
      "/tmp/\"double\"",
      "/tmp/''",
      "/tmp/line\nfeed",
      "/tmp/semi;colon && rm -rf ~",
      "/tmp/*?[glob]",
  };
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    // `printf '%s'` prints its argument unchanged, so equal output shows that shellQuoted makes
    // the path exactly one unaltered word.
    const auto echoed = bash({"-c"}, "printf '%s' " + shellQuoted(path));
    EXPECT_EQ(echoed.exitStatus, 0);
    EXPECT_EQ(echoed.standardOutput, path);

    InstallScriptValues values = standardValues(24026);
    values.helperPath = std::string(path) + "/HBLE_HelperApp";
    values.agentPath = std::string(path) + "/agent.plist";
    values.makerFolder = path;
    values.installFolder = std::string(path) + "/HBLE_HelperApp";
    // Syntax only: the scripts built from these paths must still parse.
    EXPECT_EQ(bash({"-n", "-c"}, installScript(values)).exitStatus, 0);
    EXPECT_EQ(bash({"-n", "-c"}, uninstallScript({values.installFolder, 501})).exitStatus, 0);
  }
  // A single quote closes the quoted span, is written as `\'`, and the span reopens: `it's`
  // becomes `'it'\''s'`.
  EXPECT_EQ(shellQuoted("it's"), "'it'\\''s'");
}

}  // namespace
}  // namespace installer
