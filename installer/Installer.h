#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "installer/Errors.h"
#include "installer/Layout.h"
#include "installer/PrivilegedRunner.h"
#include "installer/Operations.h"

namespace installer {

// Installs the helper program with a chosen port as the user's launch agent, and removes it
// again. Each change is one script run with administrator rights through the runner; the
// agent's property list in the user's home is handled by this process itself.
class Installer final : public InstallerOperations {
 public:
  Installer(InstallerLayout layout, const PrivilegedRunner& runner);

  // Whether the installed program exists (nothing else is looked at).
  bool isInstalled() const override;
  // The agent property list's path in the user's LaunchAgents folder.
  std::string plistDestPath() const;

  // Blocks until the script has ended; call off the window's thread.
  Outcome install(std::int64_t port) const override;
  Outcome uninstall() const override;

  const InstallerLayout& layout() const { return layout_; }

 private:
  InstallerLayout layout_;
  const PrivilegedRunner& runner_;
};

}  // namespace installer
