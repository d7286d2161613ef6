#include "installer/window/DesktopWorkspace.h"

#include <string>

#include "applescript/ChildProcess.h"

namespace installer {
namespace {

// xdg-open hands the location to the desktop's handler and returns; what it reports is of no
// use to the wizard, which shows nothing for it either way.
void xdgOpen(const std::string& location) {
  std::string error;
  applescript::runProcess({"/usr/bin/xdg-open", location}, std::nullopt, error);
}

}  // namespace

void DesktopWorkspace::openURL(const std::string& url) { xdgOpen(url); }

void DesktopWorkspace::revealFolder(const std::string& path) { xdgOpen(path); }

}  // namespace installer
