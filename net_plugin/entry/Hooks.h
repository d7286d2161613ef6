#pragma once

#include "fmx/FMX.h"

// What the plug-in does when the host starts it, stops it and calls it at idle.
namespace halyon {

// Records the host's kind (the init message's host type), adds the plug-in's error messages
// and starts the background services. True when the plug-in can run.
bool Startup(fmx::uchar hostType);
// Stops every server and connection and ends every wait for a scheduled script.
void Shutdown();

// Idle calls: queued scripts start at levels 0 (user idle), 1 (user not idle) and 2 (script
// paused), never while a script runs (3) or in an unsafe call (4).
void SafeIdle();
void SemiSafeIdle(fmx::uchar idleLevel);
void UnsafeIdle();

}  // namespace halyon
