#pragma once

#include "ble_api/PluginApi.h"
#include "fmx/Types.h"

namespace hble {

// What one BLE plug-in puts into the shared entry, registration and function handlers: the
// object behind the handlers, its hooks, and the few answers that differ by platform. Each
// plug-in defines pluginBinding() once; the rest of the source is shared unchanged.
struct PluginBinding {
  // The object every handler and validator talks to.
  ble::PluginApi& (*api)();
  // At init, before anything is registered (the host's text, zero-terminated UTF-16, may be
  // null); false refuses the init.
  bool (*startup)(const fmx::unit16* hostText);
  // After shutdown has withdrawn every function and step, and after a failed init. This and
  // the other hooks below that may be null do nothing when they are.
  void (*shutdown)();
  // May be null.
  void (*preferences)();
  // Starts at most one due event script; called at idle levels 0 and 1 only.
  void (*performScheduledScripts)();
  // Idle level 4; may be null.
  void (*unsafeIdle)();
  // What HBLE_Version("platform") answers.
  const char* platformName;
  // Whether the inline documentation switch exists. Without it, getting or setting
  // "inlineDocumentation" records -4 "Not implemented" and answers "?".
  bool hasInlineDocumentationSwitch;
};

const PluginBinding& pluginBinding();

inline ble::PluginApi& api() {
  return pluginBinding().api();
}

}  // namespace hble
