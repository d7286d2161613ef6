/*
 * Keeps one process-wide switch for inline documentation and re-registers every table function
 * whenever it flips. The on and off calls use exchange, so a call that leaves the state unchanged
 * does no re-registration. reloadExternalFunction unregisters each function, then registers it
 * again, appending the documentation comment only while the switch is on.
 */
#include "ble_plugin_mac/template/InlineDocumentation.h"

#include <atomic>

#include "ble_plugin_mac/template/FunctionTable.h"
#include "ble_plugin_mac/template/Identity.h"
#include "fm_support/cFMUtils.h"

namespace hble {
namespace {

// Only the host's thread changes it; atomic so that a reader elsewhere is never a data race.
std::atomic<bool> g_isInlineDocOn{true};

}  // namespace

void turnOnInlineDoc() {
  // exchange returns the old value; if the switch was already on, there is nothing to reload.
  if (g_isInlineDocOn.exchange(true)) return;
  reloadExternalFunctions();
}

void turnOffInlineDoc() {
  if (!g_isInlineDocOn.exchange(false)) return;
  reloadExternalFunctions();
}

bool isInlineDocOn() {
  return g_isInlineDocOn.load();
}

std::string getInlineDocState() {
  return isInlineDocOn() ? "on" : "off";
}

void reloadExternalFunctions() {
  for (const FunctionRow& row : functionTable()) {
    reloadExternalFunction(row.id, row.prototype, row.documentation, kMinParameters,
                           kMaxParameters, kFunctionFlags, row.function);
  }
}

void reloadExternalFunction(fmx::int16 id, std::string_view prototype,
                            std::string_view documentation, fmx::int16 min, fmx::int16 max,
                            fmx::uint32 flags, fmx::ExternalFunction function) {
  using fm_support::cFMUtils;
  // The old registration under this id is removed before the new one is added. The name is the
  // prototype cut at its "(".
  fmx::ExprEnv::UnRegisterExternalFunction(kPluginId, id);
  std::string shown(prototype);
  if (isInlineDocOn()) shown += documentationComment(documentation);
  const fmx::TextUniquePtr name = cFMUtils::getUTF16data(std::string(functionName(prototype)));
  const fmx::TextUniquePtr text = cFMUtils::getUTF16data(shown);
  fmx::ExprEnv::RegisterExternalFunction(kPluginId, id, *name, *text, min, max, flags, function);
}

}  // namespace hble
