// The plug-in's only exported symbol.
#include "fmx/FMX.h"
#include "net_plugin/entry/Entry.h"

extern "C" void FMExternCallProc(fmx::CallRecord* record) {
  // Nothing may unwind into the host.
  try {
    halyon::handleHostCall(record);
  } catch (...) {
  }
}
