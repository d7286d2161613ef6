#pragma once

#include <string>

namespace halyon {

// Where the plug-in meets the server helper and the administrator on a server host.
struct ServerModePaths {
  // The folder of request and reply files.
  std::string exchangeFolder;
  // The list of functions each hosted file may call.
  std::string allowListFile;
};

// The paths the plug-in was built with.
ServerModePaths installedServerModePaths();

// The paths in use: the installed ones until a test sets its own.
ServerModePaths serverModePaths();
void setServerModePaths(ServerModePaths paths);

// The exchange folder in use.
std::string serverDataFolder();

}  // namespace halyon
