/*
 * Holds every string the wizard and its window show, shared by the wizard's state changes and the
 * window's widgets.
 */
#pragma once

// The texts the wizard shows.
namespace installer::texts {

inline constexpr const char* kTitle = "HBLE Helper App Installer";
inline constexpr const char* kVersionString = "4.0";
inline constexpr const char* kDefaultPortText = "24026";
// Between "a" and "background" stands a no-break space.
inline constexpr const char* kWelcome =
    "This wizard allows you to install or uninstall the HBLE Helper App, a\u00A0background "
    "service used by the Halyon BLE FileMaker plugin to communicate with Bluetooth Low Energy "
    "devices.";
inline constexpr const char* kAttribution = "Made by Dravel Works.";
inline constexpr const char* kChoosePort =
    "Choose the port (1024-65535) that the app will listen on. Unless there is a conflict, we "
    "recommend to keep the default port.";
// Drawn by the port field while it is empty; its width also sets where the caret stands so that
// the title looks centred.
inline constexpr const char* kPortPlaceholder = "Port";
inline constexpr const char* kPortCaption = "Enter a port number between 1024 and 65535.";
inline constexpr const char* kUninstallQuestion =
    "The installer has detected that the HBLE Helper App is already installed. Do you want to "
    "uninstall it?";
inline constexpr const char* kInvalidPort = "Invalid port number.";
// The prefix and suffix are joined around the port field's text as typed once an install succeeds,
// so "+8080" shows as "+8080".
inline constexpr const char* kInstalledPrefix =
    "HBLE Helper App was successfully installed to and is listening on port ";
inline constexpr const char* kInstalledSuffix =
    ". For the plugin to work, you still need to install it by copying it to the FileMaker "
    "Extension folder.";
inline constexpr const char* kRemoved = "HBLE Helper App was permanently removed from your computer.";
// Shown when a run ends as cancelled, in the status line's calm colour rather than as an error.
inline constexpr const char* kCancelled = "Cancelled.";
// Serves as both the confirmation window's title and the heading inside it.
inline constexpr const char* kConfirmTitle = "Uninstall HBLE Helper App?";
inline constexpr const char* kBack = "Back";
inline constexpr const char* kNext = "Next";
inline constexpr const char* kInstall = "Install";
inline constexpr const char* kUninstall = "Uninstall";
inline constexpr const char* kCancel = "Cancel";
inline constexpr const char* kFinish = "Finish";
inline constexpr const char* kHelpMenuEntry = "Installer Help";
inline constexpr const char* kHelpURL = "https://www.dravelworks.com/support/hble-helper-installer";
// These two fill the status line as an error when the desktop opener reports failure for the help
// page or the install folder.
inline constexpr const char* kHelpNotOpened = "Could not open the help page with xdg-open.";
inline constexpr const char* kFolderNotOpened = "Could not open the install folder with xdg-open.";

}  // namespace installer::texts
