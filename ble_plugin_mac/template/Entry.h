#pragma once

#include "fmx/FMX.h"

// What the plug-in's entry does for each message of the host. FMExternCallProc, defined with
// these, is the plug-in's only exported symbol.
namespace hble {

inline constexpr fmx::int64 kInitRefusedVersion = -1;
inline constexpr fmx::int64 kInitFailed = -2;
// The extension version the plug-in is written for, its answer to a successful init.
inline constexpr fmx::int64 kInitAccepted = 65;

// The ids of the get-string messages the plug-in answers.
inline constexpr fmx::uchar kNameStringId = 128;
inline constexpr fmx::uchar kDescriptionStringId = 129;
inline constexpr fmx::uchar kOptionsStringId = 131;

fmx::int64 Do_PluginInit(fmx::int16 extensionVersion, const fmx::unit16* hostText);
void Do_PluginIdle(fmx::uchar level);
void Do_PluginShutdown();
void Do_PluginPrefs();
void Do_PluginGetString(fmx::uchar stringId, fmx::unit16* buffer, fmx::uint32 capacity);

// The name (which = 1) or the description (which = 2), cut to capacity - 1 units and ended by
// a zero unit; the description fills the rest of the buffer with zero units. Other values, a
// null buffer or no capacity write nothing.
void ReadString(fmx::unit16* buffer, fmx::uint32 capacity, int which);

}  // namespace hble
