#include "net_plugin/entry/Hooks.h"

#include "net_plugin/entry/HostEnvironment.h"
#include "net_plugin/errors/ErrorTexts.h"

namespace halyon {

bool Startup(fmx::uchar hostType) {
  recordHostEnvironment(hostEnvironmentOf(hostType));
  installErrorMessages();
  return true;
}

void Shutdown() {}

void SafeIdle() {}

void SemiSafeIdle(fmx::uchar idleLevel) {
  if (idleLevel == fmx::kIdleScriptRunning) return;
}

void UnsafeIdle() {}

}  // namespace halyon
