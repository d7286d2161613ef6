#pragma once

#include "fmx/FMX.h"

namespace halyon {

// Init answers.
inline constexpr fmx::int64 kInitAccepted = 65;
inline constexpr fmx::int64 kInitBadVersion = 255;
inline constexpr fmx::int64 kInitFailed = 254;
// The host extension versions the plug-in runs with.
inline constexpr fmx::int16 kLowestExtensionVersion = 50;
inline constexpr fmx::int16 kHighestExtensionVersion = 255;

// Everything the exported entry does: keeps the call record and answers the host's message
// (init, idle, shutdown, preferences, get string). Host thread only.
void handleHostCall(fmx::CallRecord* record);

// True between a successful init and the shutdown message.
bool isPluginInitialized();

}  // namespace halyon
