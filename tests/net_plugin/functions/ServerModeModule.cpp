// The plug-in as Halyon.fmx builds it, plus one entry for tests: where a server host's exchange
// folder and allow-list are. The installed plug-in has no such entry.
#include "fmx/FMX.h"
#include "net_plugin/entry/Entry.h"
#include "net_plugin/servermode/ServerModePaths.h"

extern "C" void FMExternCallProc(fmx::CallRecord* record) {
  try {
    halyon::handleHostCall(record);
  } catch (...) {
  }
}

extern "C" void HalyonTestSetServerModePaths(const char* exchangeFolder, const char* allowList) {
  halyon::setServerModePaths({exchangeFolder, allowList});
}
