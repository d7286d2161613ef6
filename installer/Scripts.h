#pragma once

#include <cstdint>
#include <string>

namespace installer {

// What the install script is built from.
struct InstallScriptValues {
  std::string makerFolder;
  std::string installFolder;
  std::string helperPath;  // the helper program among the installer's resources
  std::string agentPath;   // the agent property list in the user's LaunchAgents folder
  std::uint32_t uid = 0;   // the user who runs the installer
  std::int64_t port = 0;   // already checked to lie between 1024 and 65535
};

// The script that installs the program and its configuration as root and loads the agent
// (whose property list the installer has already put in place without privileges). Lines are
// joined by line feeds, with none after the last; every path is one single-quoted word.
std::string installScript(const InstallScriptValues& values);

struct UninstallScriptValues {
  std::string installFolder;
  std::uint32_t uid = 0;
};

// The script that removes the install folder and unloads the agent by its label.
std::string uninstallScript(const UninstallScriptValues& values);

}  // namespace installer
