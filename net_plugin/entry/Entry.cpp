/*
 * Dispatches each host message to init, idle, shutdown, preferences or string handlers. Every
 * message first stores its call record in gFMX_ExternCallPtr. gPlugInInitialized gates the work:
 * idle calls do nothing until init succeeds and again after shutdown clears it.
 */
#include "net_plugin/entry/Entry.h"

#include "net_plugin/entry/Hooks.h"
#include "net_plugin/registration/Registration.h"
#include "net_plugin/strings/LocalizedStrings.h"

namespace halyon {
namespace {

// Only the host's thread reads and writes these.
bool gPlugInInitialized = false;
bool gPrefsOpen = false;

// Versions outside 50 to 255 are refused before anything starts. If registering the functions
// fails after Startup succeeded, Shutdown undoes the start so no background service is left
// running.
fmx::int64 init(const fmx::CallRecord& record) {
  if (record.extensionVersion < kLowestExtensionVersion ||
      record.extensionVersion > kHighestExtensionVersion)
    return kInitBadVersion;
  if (!Startup(record.parm1)) return kInitFailed;
  if (!RegisterExternalFunctions(record.extensionVersion)) {
    Shutdown();
    return kInitFailed;
  }
  gPlugInInitialized = true;
  return kInitAccepted;
}

// Levels 1 to 3 go to SemiSafeIdle, which itself skips level 3. Any level not listed is ignored.
void idle(fmx::uchar level) {
  if (!gPlugInInitialized) return;
  switch (level) {
    case fmx::kIdleUserIdle: SafeIdle(); break;
    case fmx::kIdleUserNotIdle:
    case fmx::kIdleScriptPaused:
    case fmx::kIdleScriptRunning: SemiSafeIdle(level); break;
    case fmx::kIdleUnsafe: UnsafeIdle(); break;
    default: break;
  }
}

// The flag is cleared first so that idle calls arriving during teardown no longer start queued
// scripts. Functions are unregistered before the services they use are stopped.
void shutdown() {
  gPlugInInitialized = false;
  UnRegisterExternalFunctions();
  Shutdown();
}

void preferences() {
  // The plug-in has no preferences of its own; the guard keeps a nested call out all the same.
  if (gPrefsOpen) return;
  gPrefsOpen = true;
  gPrefsOpen = false;
}

void getString(const fmx::CallRecord& record) {
  answerGetString(record.parm1, reinterpret_cast<fmx::unit16*>(record.result), record.parm3);
}

}  // namespace

void handleHostCall(fmx::CallRecord* record) {
  if (!record) return;
  // Stored before the dispatch so that every host callback made while handling this message uses
  // the current record.
  gFMX_ExternCallPtr = record;
  switch (record->message) {
    case fmx::kMessageInit: record->result = init(*record); break;
    case fmx::kMessageIdle: idle(record->parm1); break;
    case fmx::kMessageShutdown: shutdown(); break;
    case fmx::kMessagePreferences: preferences(); break;
    case fmx::kMessageGetString: getString(*record); break;
    default: break;
  }
}

bool isPluginInitialized() {
  return gPlugInInitialized;
}

}  // namespace halyon
