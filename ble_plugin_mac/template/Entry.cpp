/*
 * Receives each call the host makes through FMExternCallProc and routes it by message to init,
 * idle, shutdown, preferences or string handling. Init checks the extension version, runs the
 * binding's startup hook and registers the functions. gPlugInInitialized is set only when all
 * three succeed, and idle messages are dropped until then. The idle level decides which binding
 * hook runs. String requests are written as bounded UTF-16 into the host's buffer, and exceptions
 * are caught at the entry so that none unwind into the host.
 */
#include "ble_plugin_mac/template/Entry.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <string_view>

#include "ble_plugin_mac/template/Binding.h"
#include "ble_plugin_mac/template/Identity.h"
#include "ble_plugin_mac/template/Registration.h"
#include "fm_text/Utf16.h"

namespace hble {
namespace {

// Set by a successful init, cleared by shutdown and by a failed init: idle messages reach the
// hooks only while it is set.
std::atomic<bool> gPlugInInitialized{false};
// The host may send preferences again while they are being answered, on its own thread.
bool gPrefsOpen = false;

enum class Padding { kNone, kZeroFill };

void writeBounded(fmx::unit16* buffer, fmx::uint32 capacity, std::string_view utf8,
                  Padding padding) {
  if (!buffer || capacity == 0) return;
  const std::u16string text = fmtext::utf16FromUtf8(utf8);
  // One unit is kept for the terminator: with capacity 4, "hello" is written as "hel" followed by
  // 0.
  const std::size_t length = std::min<std::size_t>(text.size(), capacity - 1);
  std::copy_n(text.begin(), length, buffer);
  // kZeroFill clears every unit after the text up to the capacity; kNone writes a single
  // terminator.
  const std::size_t end = padding == Padding::kZeroFill ? capacity : length + 1;
  std::fill(buffer + length, buffer + end, fmx::unit16{0});
}

void SafeIdle() {
  pluginBinding().performScheduledScripts();
}

void SemiSafeIdle(fmx::uchar level) {
  // Of the levels routed here, only the not-idle one starts scripts; any other level does nothing.
  if (level == fmx::kIdleUserNotIdle) pluginBinding().performScheduledScripts();
}

void UnsafeIdle() {
  if (pluginBinding().unsafeIdle) pluginBinding().unsafeIdle();
}

}  // namespace

fmx::int64 Do_PluginInit(fmx::int16 extensionVersion, const fmx::unit16* hostText) {
  // Cleared first, so a repeated init that fails leaves idle messages blocked.
  gPlugInInitialized = false;
  // A version outside 50 to 255 is refused before any hook runs.
  if (extensionVersion < 50 || extensionVersion > 255) return kInitRefusedVersion;
  const PluginBinding& binding = pluginBinding();
  if (!binding.startup(hostText)) return kInitFailed;
  if (!RegisterExternalFunctions(extensionVersion)) {
    // Startup succeeded, so shutdown undoes it; a startup that itself failed gets no shutdown
    // call.
    if (binding.shutdown) binding.shutdown();
    return kInitFailed;
  }
  gPlugInInitialized = true;
  return kInitAccepted;
}

void Do_PluginIdle(fmx::uchar level) {
  switch (level) {
    case fmx::kIdleUserIdle: SafeIdle(); break;
    case fmx::kIdleUnsafe: UnsafeIdle(); break;
    default: SemiSafeIdle(level); break;
  }
}

void Do_PluginShutdown() {
  // Cleared first, so idle messages stop reaching the hooks before the functions are withdrawn.
  gPlugInInitialized = false;
  UnRegisterExternalFunctions();
  if (pluginBinding().shutdown) pluginBinding().shutdown();
}

void Do_PluginPrefs() {
  // A preferences request that comes while one is open is ignored; Close resets the flag even when
  // the hook throws.
  if (gPrefsOpen) return;
  gPrefsOpen = true;
  struct Close {
    ~Close() { gPrefsOpen = false; }
  } close;
  if (pluginBinding().preferences) pluginBinding().preferences();
}

void Do_PluginGetString(fmx::uchar stringId, fmx::unit16* buffer, fmx::uint32 capacity) {
  switch (stringId) {
    case kNameStringId: ReadString(buffer, capacity, 1); break;
    case kDescriptionStringId: ReadString(buffer, capacity, 2); break;
    case kOptionsStringId: writeBounded(buffer, capacity, kPluginOptions, Padding::kNone); break;
    default: break;
  }
}

void ReadString(fmx::unit16* buffer, fmx::uint32 capacity, int which) {
  if (which == 1) writeBounded(buffer, capacity, kPluginName, Padding::kNone);
  // The description is zero-filled to the whole capacity, while the name gets only its terminator.
  if (which == 2) writeBounded(buffer, capacity, pluginDescription(), Padding::kZeroFill);
}

namespace {

void handle(fmx::CallRecord& record) {
  switch (record.message) {
    case fmx::kMessageInit:
      // Sign-extended: the host reads the answer's low byte as a signed number.
      record.result = Do_PluginInit(record.extensionVersion,
                                    reinterpret_cast<const fmx::unit16*>(record.parm2));
      break;
    case fmx::kMessageIdle:
      if (gPlugInInitialized) Do_PluginIdle(record.parm1);
      break;
    case fmx::kMessageShutdown: Do_PluginShutdown(); break;
    case fmx::kMessagePreferences: Do_PluginPrefs(); break;
    case fmx::kMessageGetString:
      // For this message the result field carries the output buffer, and parm3 gives its capacity
      // in UTF-16 units.
      Do_PluginGetString(record.parm1, reinterpret_cast<fmx::unit16*>(record.result),
                         record.parm3);
      break;
    default: break;
  }
}

}  // namespace

}  // namespace hble

extern "C" void FMExternCallProc(fmx::CallRecord* record) {
  if (!record) return;
  // Stored before any handler runs, so it is set whatever the message.
  gFMX_ExternCallPtr = record;
  try {
    hble::handle(*record);
  } catch (...) {
    // Nothing may unwind into the host. An init that failed half-way leaves nothing behind.
    if (record->message == fmx::kMessageInit) {
      try {
        hble::UnRegisterExternalFunctions();
      } catch (...) {
      }
      // gPlugInInitialized stays false, since init sets it only as its last step.
      record->result = hble::kInitFailed;
    }
  }
}
