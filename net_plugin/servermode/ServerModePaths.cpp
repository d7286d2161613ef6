/*
 * Keeps the server-mode paths behind one lock, starting from the built-in ones; readers get a
 * copy.
 */
#include "net_plugin/servermode/ServerModePaths.h"

#include <mutex>
#include <utility>

namespace halyon {

namespace {

std::mutex pathsLock;

ServerModePaths& currentPaths() {
  // Initialised from the installed paths on first use; every access then goes through pathsLock.
  static ServerModePaths paths = installedServerModePaths();
  return paths;
}

}  // namespace

ServerModePaths installedServerModePaths() {
  return {HALYON_SERVER_DATA_FOLDER, HALYON_ALLOWED_FUNCTIONS_FILE};
}

ServerModePaths serverModePaths() {
  const std::lock_guard lock(pathsLock);
  return currentPaths();
}

void setServerModePaths(ServerModePaths paths) {
  const std::lock_guard lock(pathsLock);
  currentPaths() = std::move(paths);
}

std::string serverDataFolder() {
  return serverModePaths().exchangeFolder;
}

}  // namespace halyon
