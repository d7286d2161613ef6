#pragma once

#include <filesystem>
#include <string>

namespace installer {

// The folders the installer works with. The installed program always reads its configuration
// from the standard install folder; tests give every folder of a temporary root instead.
struct InstallerLayout {
  std::filesystem::path makerFolder;      // holds the install folder
  std::filesystem::path home;             // the installing user's home folder
  std::filesystem::path agentFolder;      // the user's LaunchAgents folder
  std::filesystem::path temporaryFolder;  // where the privileged script is written
  std::filesystem::path resourceFolder;   // the installer's resources: program and plist

  std::filesystem::path installFolder() const;
  // Where the installed program lives; the installation exists when it does.
  std::filesystem::path installedProgram() const;
  // The agent property list in the LaunchAgents folder.
  std::filesystem::path plistDestPath() const;
  std::filesystem::path helperResource() const;
  std::filesystem::path plistResource() const;

  // The standard folders for the user running this process: the maker folder under
  // "/Library/Application Support", $HOME (else the password database's home),
  // "~/Library/LaunchAgents" and the system's temporary folder.
  static InstallerLayout standard(const std::filesystem::path& resourceFolder);
};

}  // namespace installer
