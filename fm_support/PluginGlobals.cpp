#include "fmx/CallRecord.h"

// Set by the plug-in's entry on every call; read by the script helpers.
fmx::CallRecord* gFMX_ExternCallPtr = nullptr;
