#include "net_plugin/servermode/ServerHost.h"

#include <atomic>

namespace halyon {

namespace {

// Written at init on the host's thread; read by every external function, which a server host
// calls from several sessions at once.
std::atomic<bool> onServerHost{false};

}  // namespace

void setOnServer(bool onServer) {
  onServerHost.store(onServer, std::memory_order_relaxed);
}

bool is_on_server() {
  return onServerHost.load(std::memory_order_relaxed);
}

}  // namespace halyon
