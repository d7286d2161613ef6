/*
 * Derives every path of the installer from the layout's folders and builds the standard layout for
 * the current user. Each accessor joins a folder with a name constant, so paths change only
 * through the fields.
 */
#include "installer/Layout.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

#include "installer/Names.h"

namespace installer {
namespace {

std::filesystem::path homeFolder() {
  // An unset or empty HOME falls back to the password database entry for the real user id, and
  // failing that to the root folder.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  passwd entry{};
  passwd* user = nullptr;
  std::vector<char> strings(16384);  // the entry's texts: far more than a passwd line holds
  if (::getpwuid_r(::getuid(), &entry, strings.data(), strings.size(), &user) == 0 && user &&
      user->pw_dir) {
    return user->pw_dir;
  }
  return "/";
}

}  // namespace

std::filesystem::path InstallerLayout::installFolder() const {
  return makerFolder / kInstallFolderName;
}

std::filesystem::path InstallerLayout::installedProgram() const {
  return installFolder() / kHelperProgramName;
}

std::filesystem::path InstallerLayout::plistDestPath() const {
  return agentFolder / kAgentPlistName;
}

std::filesystem::path InstallerLayout::helperResource() const {
  return resourceFolder / kHelperProgramName;
}

std::filesystem::path InstallerLayout::plistResource() const {
  return resourceFolder / kAgentPlistName;
}

InstallerLayout InstallerLayout::standard(const std::filesystem::path& resourceFolder) {
  InstallerLayout layout;
  layout.makerFolder = kMakerFolder;
  layout.home = homeFolder();
  layout.agentFolder = layout.home / "Library/LaunchAgents";
  std::error_code failure;
  layout.temporaryFolder = std::filesystem::temp_directory_path(failure);
  // Without a usable temporary directory the scripts go to /tmp.
  if (failure) layout.temporaryFolder = "/tmp";
  layout.resourceFolder = resourceFolder;
  return layout;
}

}  // namespace installer
