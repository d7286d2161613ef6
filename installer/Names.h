/*
 * Fixed names and texts shared by the layout, the install scripts and the installer: the install
 * location, file names, the agent label, the prompts and the allowed port range.
 */
#pragma once

namespace installer {

// Where the helper program is installed, and the names its parts go by.
inline constexpr const char* kMakerFolder = "/Library/Application Support/Dravel";
inline constexpr const char* kInstallFolderName = "HBLE_HelperApp";
// Same name as the install folder, so the installed program's path repeats it.
inline constexpr const char* kHelperProgramName = "HBLE_HelperApp";
inline constexpr const char* kConfigFileName = "config.json";
inline constexpr const char* kAgentLabel = "com.dravelworks.hblehelperapp";
inline constexpr const char* kAgentPlistName = "com.dravelworks.hblehelperapp.plist";

inline constexpr const char* kInstallPrompt =
    "HBLE Helper App Installer needs administrator privileges to install the helper app.";
inline constexpr const char* kUninstallPrompt =
    "HBLE Helper App Uninstaller needs administrator privileges to remove the helper app.";

inline constexpr long long kPortMin = 1024;
inline constexpr long long kPortMax = 65535;

}  // namespace installer
