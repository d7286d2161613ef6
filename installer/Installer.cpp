/*
 * Implements install and uninstall on top of the layout and the privileged runner. install checks
 * the port and both bundle resources, puts the agent property list in place as this user, then
 * runs the generated script with rights; uninstall runs its script first and removes the property
 * list only when that succeeded.
 */
#include "installer/Installer.h"

#include <unistd.h>

#include <system_error>

#include "installer/AgentFile.h"
#include "installer/Names.h"
#include "installer/Scripts.h"

namespace installer {

Installer::Installer(InstallerLayout layout, const PrivilegedRunner& runner)
    : layout_(std::move(layout)), runner_(runner) {}

bool Installer::isInstalled() const {
  std::error_code ignored;
  return std::filesystem::exists(layout_.installedProgram(), ignored);
}

std::string Installer::plistDestPath() const { return layout_.plistDestPath().string(); }

Outcome Installer::install(std::int64_t port) const {
  // Checked before any file is touched; the script builder relies on this range.
  if (port < kPortMin || port > kPortMax) return invalidPort();
  std::error_code ignored;
  if (!std::filesystem::exists(layout_.helperResource(), ignored)) {
    return bundleResourceMissing(kHelperProgramName);
  }
  if (!std::filesystem::exists(layout_.plistResource(), ignored)) {
    return bundleResourceMissing(kAgentPlistName);
  }
  const std::uint32_t uid = ::getuid();

  bool agentFileExisted = false;
  if (Outcome placed = placeAgentFile(layout_.plistResource(), layout_.agentFolder, kAgentPlistName,
                                      agentFileExisted)) {
    return placed;
  }
  const std::string script = installScript({layout_.makerFolder.string(),
                                            layout_.installFolder().string(),
                                            layout_.helperResource().string(), plistDestPath(), uid,
                                            port});
  RunResult result = runner_.run(script, kInstallPrompt);
  // A cancelled run changed nothing, so neither does the installer: a property list it put
  // in place for this run goes again.
  if (result.error && result.error->kind == ErrorKind::cancelled && !agentFileExisted) {
    // A property list that existed before this run is left, since it was replaced rather than
    // created; the removal's outcome is ignored and the cancel error returned.
    removeAgentFile(layout_.plistDestPath());
  }
  return result.error;
}

Outcome Installer::uninstall() const {
  const std::string script =
      uninstallScript({layout_.installFolder().string(), static_cast<std::uint32_t>(::getuid())});
  RunResult result = runner_.run(script, kUninstallPrompt);
  if (result.error) return result.error;
  return removeAgentFile(layout_.plistDestPath());
}

}  // namespace installer
