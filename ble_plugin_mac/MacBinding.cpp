// HalyonBLE: the shared template bound to the helper client. Every BLE call is one request to
// the helper program; the event scripts it queued start here while the host is idle.
#include "ble_plugin_mac/client/Plugin.h"
#include "ble_plugin_mac/template/Binding.h"
#include "ble_plugin_mac/template/ScriptStart.h"

namespace {

ble::PluginApi& helperClient() {
  return hble::mac::Plugin::shared();
}

// Creates the client, which connects on its first request.
bool startup(const fmx::unit16*) {
  hble::mac::Plugin::shared();
  return true;
}

void performScheduledScripts() {
  hble::mac::Plugin::shared().runScriptIfTime(hble::startScriptFromIdle);
}

const hble::PluginBinding kMacBinding{
    .api = helperClient,
    .startup = startup,
    .shutdown = nullptr,
    .preferences = nullptr,
    .performScheduledScripts = performScheduledScripts,
    .unsafeIdle = nullptr,
    .platformName = "macOS",
    .hasInlineDocumentationSwitch = true,
};

}  // namespace

const hble::PluginBinding& hble::pluginBinding() {
  return kMacBinding;
}
