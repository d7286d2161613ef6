/*
 * Keeps the host kind in an atomic, so background threads can read it while the host thread
 * records it at init.
 */
#include "net_plugin/entry/HostEnvironment.h"

#include <atomic>

namespace halyon {
namespace {

std::atomic<HostEnvironment> gHostEnvironment{HostEnvironment::Unknown};

}  // namespace

// For example, host type 5 is Server, and 9 or higher is Unknown.
HostEnvironment hostEnvironmentOf(fmx::uchar hostType) {
  if (hostType <= 2) return HostEnvironment::Client;
  if (hostType <= 8) return HostEnvironment::Server;
  return HostEnvironment::Unknown;
}

void recordHostEnvironment(HostEnvironment environment) {
  gHostEnvironment = environment;
}

HostEnvironment hostEnvironment() {
  return gHostEnvironment;
}

}  // namespace halyon
