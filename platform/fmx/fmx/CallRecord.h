#pragma once

#include "fmx/Data.h"
#include "fmx/Text.h"
#include "fmx/Types.h"

namespace fmx {

// What the host asks of a plug-in's entry.
enum Message : uchar {
  kMessageInit = 0,
  kMessageIdle = 1,
  kMessageShutdown = 4,
  kMessagePreferences = 5,
  kMessageGetString = 7,
};

// The idle level an idle message carries.
enum IdleLevel : uchar {
  kIdleUserIdle = 0,
  kIdleUserNotIdle = 1,
  kIdleScriptPaused = 2,
  kIdleScriptRunning = 3,
  kIdleUnsafe = 4,
};

// How a started script treats the script that is running.
enum ScriptControl : uchar {
  kScriptControlHalt = 0,
  kScriptControlExit = 1,
  kScriptControlResume = 2,
  kScriptControlPause = 3,
};

// Host kinds an init message names: 0 to 2 are clients, 3 to 8 servers.
inline constexpr uchar kHostTypeClient = 1;
inline constexpr uchar kHostTypeServer = 3;

// Starts a script of an open file, by the file's name and the script's name.
using StartScriptCall = ErrorCode (*)(const Text* fileName, const Text* scriptName, uchar control,
                                      const Data* parameter);

// The record the host hands to every call of a plug-in's entry.
struct CallRecord {
  int16 extensionVersion = 0;
  uchar message = 0;
  // Idle: the idle level. Get string: the string id. Init: the host kind.
  uchar parm1 = 0;
  // Init: the address of a UTF-16 text of the host (zero-terminated).
  uint64 parm2 = 0;
  // Get string: the capacity of the host's buffer in UTF-16 units.
  uint32 parm3 = 0;
  // Init: the plug-in's answer. Get string: the address of the host's UTF-16 buffer.
  int64 result = 0;
  StartScriptCall startScript = nullptr;
  // The plug-in's own shared object as an absolute path (UTF-8, zero-terminated), set by the
  // host when it loads the plug-in and valid while the plug-in stays loaded. A plug-in finds
  // the resources it ships beside itself from here, in every message and every call that
  // reaches it through the record. The host supplies it, rather than each plug-in asking the
  // dynamic loader, because the host knows which file it opened.
  const char* pluginPath = nullptr;
};

}  // namespace fmx

// The record of the latest entry call, kept by each plug-in for its own use (script starts).
// Hidden, so that every plug-in module keeps its own.
extern __attribute__((visibility("hidden"))) fmx::CallRecord* gFMX_ExternCallPtr;

// Every plug-in exports its entry under this name.
#define FMX_ENTRY_NAME "FMExternCallProc"
using FMExternCallProcPtr = void (*)(fmx::CallRecord* record);
extern "C" __attribute__((visibility("default"))) void FMExternCallProc(fmx::CallRecord* record);
