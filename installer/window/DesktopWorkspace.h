#pragma once

#include <functional>

#include "installer/wizard/Wizard.h"

namespace installer {

// Web pages and folders open with the desktop's default handler (xdg-open); quitting calls
// `quit`, which closes the app's windows.
class DesktopWorkspace final : public Workspace {
 public:
  explicit DesktopWorkspace(std::function<void()> quit) : quit_(std::move(quit)) {}

  void openURL(const std::string& url) override;
  void revealFolder(const std::string& path) override;
  void quit() override { quit_(); }

 private:
  std::function<void()> quit_;
};

}  // namespace installer
