// The binding of the test plug-ins: the template's entry, registration and functions over a
// RecordingPlugin, with hooks that record what reached them. HBLE_TEST_WITHOUT_SWITCH builds
// the form of a platform without a helper or an inline documentation switch.
#include "RecordingPlugin.h"
#include "ble_plugin_mac/template/Binding.h"
#include "ble_plugin_mac/template/ScriptStart.h"
#include "fmx/FMX.h"

namespace {

using hble::testing::recordingPlugin;

ble::PluginApi& testApi() {
  return recordingPlugin();
}

bool startup(const fmx::unit16* hostText) {
  std::string text;
  for (const fmx::unit16* unit = hostText; unit && *unit; ++unit)
    text += static_cast<char>(*unit);  // the host's text is ASCII here
  recordingPlugin().hooks.push_back("startup(" + text + ")");
  return !recordingPlugin().refuseStartup;
}

void shutdown() {
  recordingPlugin().hooks.push_back("shutdown");
}

void preferences() {
  recordingPlugin().hooks.push_back("preferences");
  // A host that sends the message again while it is being answered.
  if (recordingPlugin().reenterPreferences && gFMX_ExternCallPtr)
    FMExternCallProc(gFMX_ExternCallPtr);
}

void performScheduledScripts() {
  auto& plugin = recordingPlugin();
  plugin.hooks.push_back("scheduledScripts");
  if (plugin.queuedScripts.empty()) return;
  const hble::testing::QueuedScript script = plugin.queuedScripts.front();
  plugin.queuedScripts.pop_front();
  plugin.scriptStartCodes.push_back(
      hble::startScriptFromIdle(script.fileName, script.scriptName, script.parameter));
}

void unsafeIdle() {
  recordingPlugin().hooks.push_back("unsafeIdle");
}

#ifdef HBLE_TEST_WITHOUT_SWITCH
const hble::PluginBinding kBinding{testApi, startup, shutdown, preferences,
                                   performScheduledScripts, unsafeIdle, "iOS", false};
#else
const hble::PluginBinding kBinding{testApi, startup, shutdown, preferences,
                                   performScheduledScripts, unsafeIdle, "macOS", true};
#endif

}  // namespace

const hble::PluginBinding& hble::pluginBinding() {
  return kBinding;
}
