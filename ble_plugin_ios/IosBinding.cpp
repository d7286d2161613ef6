// Veskel: the shared template bound to the BLE engine itself, running in the host's process.
// There is no helper program: every BLE call is a call of the engine, and the event scripts it
// queues start from its own script queue while the host is idle.
#include "ble_engine/EngineContext.h"
#include "ble_engine/Plugin.h"
#include "ble_plugin_ios/ScriptRunner.h"
#include "ble_plugin_mac/template/Binding.h"
#include "ble_plugin_mac/template/ScriptStart.h"
#include "bluetooth_sim/SimWorld.h"

namespace {

// The process's engine, made at the first init from the radio of the world file named by
// HBLE_SIM_WORLD (else an empty radio), as the helper program makes its own. Neither is ever
// destroyed: the engine's queues keep using the radio after the host's shutdown message, until
// the process ends, and a later init of the same loaded plug-in finds the same engine.
ble::Plugin& engine() {
  static ble::Plugin& shared = []() -> ble::Plugin& {
    bt::Radio& radio = *bt::SimWorld::radioFromEnvironment().release();
    return ble::Plugin::shared(ble::EngineContext::production(radio));
  }();
  return shared;
}

ble::PluginApi& engineApi() {
  return engine();
}

// Creating the engine starts its central and peripheral roles.
bool startup(const fmx::unit16*) {
  engine();
  return true;
}

void performScheduledScripts() {
  ble::EngineContext& context = engine().context();
  hble::ios::performScheduledScripts(context.scripts, context.systemLog,
                                     hble::startScriptFromIdle);
}

const hble::PluginBinding kIosBinding{
    .api = engineApi,
    .startup = startup,
    // The engine and its threads go on after a shutdown message: nothing to do.
    .shutdown = nullptr,
    .preferences = nullptr,
    .performScheduledScripts = performScheduledScripts,
    .unsafeIdle = nullptr,
    .platformName = "iOS",
    .hasInlineDocumentationSwitch = false,
};

}  // namespace

const hble::PluginBinding& hble::pluginBinding() {
  return kIosBinding;
}
