#include "net_plugin/servermode/HostEnvironment.h"

#include <atomic>

namespace halyon {

namespace {

// Written at init on the host's thread; read by every external function, which a server host
// calls from several sessions at once.
std::atomic<HostEnvironment> recordedEnvironment{HostEnvironment::Unknown};

}  // namespace

HostEnvironment hostEnvironmentFromHostType(fmx::uchar hostType) {
  if (hostType <= 2) return HostEnvironment::Client;
  if (hostType <= 8) return HostEnvironment::Server;
  return HostEnvironment::Unknown;
}

void setHostEnvironment(HostEnvironment environment) {
  recordedEnvironment.store(environment, std::memory_order_relaxed);
}

HostEnvironment hostEnvironment() { return recordedEnvironment.load(std::memory_order_relaxed); }

bool is_on_server() { return hostEnvironment() == HostEnvironment::Server; }

}  // namespace halyon
