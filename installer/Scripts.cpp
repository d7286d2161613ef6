/*
 * Generates the bash scripts the privileged runner executes. Every path goes through shellQuoted
 * and stays one shell word, while the port and uid are written as decimal numbers; lines are
 * joined with line feeds.
 */
#include "installer/Scripts.h"

#include <string_view>
#include <vector>

#include "installer/Names.h"
#include "installer/ShellQuote.h"

namespace installer {
namespace {

std::string joinLines(const std::vector<std::string>& lines) {
  std::string script;
  for (const std::string& line : lines) {
    // A separator goes before every line but the first, so there is no trailing line feed; an
    // empty list gives an empty text.
    if (!script.empty()) script += '\n';
    script += line;
  }
  return script;
}

std::string inFolder(const std::string& folder, std::string_view name) {
  // Folder and name are joined before quoting so they form one word.
  return shellQuoted(folder + "/" + std::string(name));
}

}  // namespace

std::string installScript(const InstallScriptValues& values) {
  const std::string maker = shellQuoted(values.makerFolder);
  const std::string folder = shellQuoted(values.installFolder);
  const std::string program = inFolder(values.installFolder, kHelperProgramName);
  const std::string config = inFolder(values.installFolder, kConfigFileName);
  const std::string agent = shellQuoted(values.agentPath);
  // The uid picks the user's GUI launchd domain, e.g. uid 501 gives gui/501, and the service is
  // that domain plus the agent label.
  const std::string domain = "gui/" + std::to_string(values.uid);
  const std::string service = domain + "/" + kAgentLabel;
  const std::string port = std::to_string(values.port);
  // With set -e the script stops at the first failing command; bootout may fail because no agent
  // need be loaded, and it runs before the port check so a port held by the previous agent is
  // freed first.
  return joinLines({
      "set -e",
      "mkdir -p " + maker,
      "mkdir -p " + folder,
      // Only root may write where the program that starts at every login lives; the folders
      // are closed before the program is copied into them.
      "chmod 755 " + maker + " " + folder,
      "cp -f " + shellQuoted(values.helperPath) + " " + program,
      "chmod 755 " + program,
      "printf '{\\n    \"port\": %d\\n}\\n' " + port + " > " + config,
      "chmod 644 " + config,
      "launchctl bootout " + domain + " " + agent + " 2>/dev/null || true",
      "if lsof -nP -iTCP:" + port + " -sTCP:LISTEN >/dev/null 2>&1; then",
      "    echo \"Port " + port +
          " is already in use by another process. Please choose a different port or free this "
          "one, then try again.\" 1>&2",
      "    exit 1",
      "fi",
      "launchctl bootstrap " + domain + " " + agent,
      "launchctl enable " + service,
      "sleep 0.2",
      "if ! launchctl print " + service + " >/dev/null 2>&1; then",
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one line of the script, split in two
      "    echo \"HBLE Helper App could not be started. Please contact Dravel for assistance.\" "
      "1>&2",
      "    exit 1",
      "fi",
  });
}

// rm -rf runs before bootout, and a failing bootout is ignored, so uninstalling succeeds when
// nothing is loaded.
std::string uninstallScript(const UninstallScriptValues& values) {
  return joinLines({
      "set -e",
      "rm -rf " + shellQuoted(values.installFolder),
      "launchctl bootout gui/" + std::to_string(values.uid) + "/" + kAgentLabel +
          " 2>/dev/null || true",
  });
}

}  // namespace installer
