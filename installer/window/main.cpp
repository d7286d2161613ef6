// HBLE_Installer: the wizard that installs the helper program as the user's launch agent with
// a chosen port, or removes it again.

#include <FL/Fl.H>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "installer/Installer.h"
#include "installer/PrivilegedRunner.h"
#include "installer/window/AwakeRunner.h"
#include "installer/window/DesktopWorkspace.h"
#include "installer/window/DialogAuthorizer.h"
#include "installer/window/WizardWindow.h"

extern char** environ;

namespace {

std::filesystem::path programFolder() {
  std::error_code failure;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failure);
  return failure ? std::filesystem::current_path() : self.parent_path();
}

// The scripts' environment: this one's, with the program's own folder (where the build puts
// the agent control `launchctl`) first on PATH.
std::vector<std::string> scriptEnvironment(const std::filesystem::path& folder) {
  std::vector<std::string> environment;
  std::string path = "PATH=" + folder.string();
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (text.starts_with("PATH=")) {
      path.append(":").append(text, 5);
    } else {
      environment.push_back(text);
    }
  }
  environment.push_back(path);
  return environment;
}

}  // namespace

int main() {
  const std::filesystem::path folder = programFolder();
  const installer::InstallerLayout layout =
      installer::InstallerLayout::standard(folder / "Resources");

  Fl::lock();  // lets the runs' threads post to this one
  installer::DialogAuthorizer authorizer;
  const installer::PrivilegedRunner runner(layout.temporaryFolder, authorizer,
                                           scriptEnvironment(folder));
  const installer::Installer operations(layout, runner);

  installer::WizardWindow* shown = nullptr;
  installer::DesktopWorkspace workspace([&shown] {
    if (shown != nullptr) shown->hide();
  });
  int status = 0;
  {
    installer::AwakeRunner background;
    installer::Wizard wizard(operations, workspace, background, layout.installFolder().string());
    installer::WizardWindow window(wizard, &authorizer);
    shown = &window;
    window.show();
    status = Fl::run();
    // The window is closed, and with it a prompt still waiting was answered Cancel. Leaving
    // this block drops the window and the wizard, and the runner waits for a run still under
    // way to end and drops its outcome (no events are handled any more to deliver it).
    shown = nullptr;
  }
  return status;
}
