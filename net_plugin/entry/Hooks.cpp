#include "net_plugin/entry/Hooks.h"

#include "net_plugin/connections/Registry.h"
#include "net_plugin/entry/HostEnvironment.h"
#include "net_plugin/errors/ErrorTexts.h"
#include "net_plugin/scripts/ScheduledScripts.h"
#include "net_plugin/servermode/ServerHost.h"
#include "net_plugin/servers/Server.h"

namespace halyon {

bool Startup(fmx::uchar hostType) {
  recordHostEnvironment(hostEnvironmentOf(hostType));
  // On a server host the work goes to the server helper instead of sockets of our own.
  setOnServer(hostEnvironment() == HostEnvironment::Server);
  installErrorMessages();
  startScheduling();
  startTimeouts();
  return true;
}

void Shutdown() {
  // First, so that every thread waiting for a script lets go before its owner is stopped.
  stopScheduling();
  // Ends the servers' connections and joins the server threads.
  stopAllServers();
  // Joins the reaper, which closes every remaining connection on its way out.
  stopTimeouts();
}

void SafeIdle() {
  RunScheduledScript();
}

void SemiSafeIdle(fmx::uchar idleLevel) {
  // At level 3 a script is running: a queued one would interrupt it.
  if (idleLevel == fmx::kIdleUserNotIdle || idleLevel == fmx::kIdleScriptPaused)
    RunScheduledScript();
}

void UnsafeIdle() {}

}  // namespace halyon
