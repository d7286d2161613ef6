#pragma once

#include <sys/types.h>

#include <functional>
#include <list>

#include "installer/wizard/Wizard.h"

namespace installer {

// Web pages and folders open with the desktop's default handler: `xdg-open`, found on PATH and
// started on its own, so that neither it nor the browser or file manager it starts can hold up
// the window. Each opener is watched on the window's thread (an FLTK descriptor callback) until
// it ends, reaped then, and reported as failed when it ends with a non-zero status. Quitting
// calls `quit`, which closes the app's windows. Lives on the window's thread.
class DesktopWorkspace final : public Workspace {
 public:
  explicit DesktopWorkspace(std::function<void()> quit) : quit_(std::move(quit)) {}
  // Stops watching; an opener still running is not waited for.
  ~DesktopWorkspace() override;
  DesktopWorkspace(const DesktopWorkspace&) = delete;
  DesktopWorkspace& operator=(const DesktopWorkspace&) = delete;

  void openURL(const std::string& url, std::function<void()> failed) override;
  void revealFolder(const std::string& path, std::function<void()> failed) override;
  void quit() override { quit_(); }

 private:
  struct Opener {
    DesktopWorkspace* owner;
    pid_t pid;
    int exitFd;
    std::function<void()> failed;
  };

  void open(const std::string& location, std::function<void()> failed);
  static void openerEnded(int fd, void* data);

  std::function<void()> quit_;
  std::list<Opener> openers_;  // stable addresses: FLTK holds a pointer to each
};

}  // namespace installer
