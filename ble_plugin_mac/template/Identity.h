#pragma once

#include <string>
#include <string_view>

#include "fmx/FixPt.h"

// Who the BLE plug-ins are to the host: id, name, description, options and version texts.
namespace hble {

inline const fmx::QuadChar kPluginId('H', 'B', 'L', 'E');
inline constexpr std::string_view kPluginName = "Dravel Halyon BLE Plugin";
// The plug-in id, the digit 1, then the host's flags Y n Y Y n n.
inline constexpr std::string_view kPluginOptions = "HBLE1YnYYnn";

// "4.0"
std::string shortVersion();
// "04000012": the four build numbers, two digits each.
std::string autoUpdateVersion();
// The description the host shows; its breaks are the four characters \n\n, not line breaks.
std::string pluginDescription();

}  // namespace hble
