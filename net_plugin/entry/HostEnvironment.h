#pragma once

#include "fmx/FMX.h"

namespace halyon {

// The kind of FileMaker host the plug-in runs in, recorded once at init.
enum class HostEnvironment : int { Unknown = 0, Client = 1, Server = 2 };

// Host application types 0 to 2 are clients, 3 to 8 servers.
HostEnvironment hostEnvironmentOf(fmx::uchar hostType);

void recordHostEnvironment(HostEnvironment environment);
HostEnvironment hostEnvironment();

}  // namespace halyon
