#pragma once

#include "fmx/FMX.h"

namespace halyon {

// The kind of FileMaker host the plug-in was loaded by, recorded once at init.
enum class HostEnvironment { Unknown = 0, Client = 1, Server = 2 };

// The kind an init message's host type names: 0 to 2 are clients, 3 to 8 servers.
HostEnvironment hostEnvironmentFromHostType(fmx::uchar hostType);

void setHostEnvironment(HostEnvironment environment);
HostEnvironment hostEnvironment();

// True on a server host, where the plug-in opens no sockets and hands its work to the server
// helper.
bool is_on_server();

}  // namespace halyon
