/*
 * Opens URLs and folders by starting a detached opener process per request and watching its exit
 * descriptor in the FLTK event loop. Pending openers live in a list whose elements keep their
 * addresses, so each element's pointer is the callback data; once the process is reaped it leaves
 * the list and a nonzero status runs the failure callback.
 */
#include "installer/window/DesktopWorkspace.h"

#include <FL/Fl.H>
#include <unistd.h>

#include <string>

#include "applescript/ChildProcess.h"

namespace installer {

DesktopWorkspace::~DesktopWorkspace() {
  for (const Opener& opener : openers_) {
    Fl::remove_fd(opener.exitFd);
    ::close(opener.exitFd);
    applescript::reapIfEnded(opener.pid);
  }
}

void DesktopWorkspace::openURL(const std::string& url, std::function<void()> failed) {
  open(url, std::move(failed));
}

void DesktopWorkspace::revealFolder(const std::string& path, std::function<void()> failed) {
  open(path, std::move(failed));
}

void DesktopWorkspace::open(const std::string& location, std::function<void()> failed) {
  std::string error;
  const std::optional<applescript::DetachedProcess> started =
      applescript::startDetached({"xdg-open", location}, error);
  if (!started) {
    if (failed) failed();
    return;
  }
  Opener& opener =
      openers_.emplace_back(Opener{this, started->pid, started->exitFd, std::move(failed)});
  Fl::add_fd(opener.exitFd, FL_READ, openerEnded, &opener);
}

void DesktopWorkspace::openerEnded(int fd, void* data) {
  auto* opener = static_cast<Opener*>(data);
  const std::optional<int> status = applescript::reapIfEnded(opener->pid);
  // If the process cannot be reaped yet, the descriptor stays watched for a later call.
  if (!status) return;
  Fl::remove_fd(fd);
  ::close(fd);
  // Moved out first because remove_if destroys the element the pointer refers to.
  std::function<void()> failed = std::move(opener->failed);
  std::list<Opener>& openers = opener->owner->openers_;
  openers.remove_if([opener](const Opener& each) { return &each == opener; });
  if (*status != 0 && failed) failed();
}

}  // namespace installer
