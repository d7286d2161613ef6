/*
 * Keeps the installed host application in an atomic pointer. Plug-in requests from any thread
 * reach it, and do nothing while none is installed.
 */
#include "hostapp/HostApplication.h"

#include <atomic>

namespace hostapp {
namespace {

std::atomic<HostApplication*> gApplication{nullptr};

}  // namespace

void installHostApplication(HostApplication* application) {
  gApplication.store(application);
}

void bringToFront() {
  if (HostApplication* application = gApplication.load()) application->activate();
}

void bringToBack() {
  if (HostApplication* application = gApplication.load()) application->hide();
}

}  // namespace hostapp
