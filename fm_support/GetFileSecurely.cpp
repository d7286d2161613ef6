/*
 * Keeps a process-wide list of claimed paths behind one mutex. Each object also remembers the
 * paths it claimed, so that its destructor can remove exactly those.
 */
#include "fm_support/GetFileSecurely.h"

#include <algorithm>

namespace fm_support {

std::list<std::string> GetFileSecurely::paths;
std::mutex GetFileSecurely::pathLock;

GetFileSecurely::~GetFileSecurely() {
  std::lock_guard<std::mutex> lock(pathLock);
  for (auto it = paths.begin(); it != paths.end();) {
    // Only this object's own claims are removed. A path added through setPath is not in ownPaths_
    // and stays in the list.
    if (std::find(ownPaths_.begin(), ownPaths_.end(), *it) != ownPaths_.end())
      it = paths.erase(it);
    else
      ++it;
  }
}

bool GetFileSecurely::operator()(const std::string& path) {
  std::lock_guard<std::mutex> lock(pathLock);
  if (std::find(paths.begin(), paths.end(), path) != paths.end()) return false;
  paths.push_back(path);
  ownPaths_.push_back(path);
  return true;
}

bool GetFileSecurely::checkPath(const std::string& path) {
  std::lock_guard<std::mutex> lock(pathLock);
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

void GetFileSecurely::setPath(const std::string& path) {
  std::lock_guard<std::mutex> lock(pathLock);
  if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
}

}  // namespace fm_support
