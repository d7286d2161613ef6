/*
 * Wraps POSIX calls for the file system: environment directories, existence tests, directory
 * listing, recursive collection of file paths, and string-only path splitting. Listings append to
 * the caller's vector and return 0 or the errno from opendir; subpathsAtPath joins the names from
 * getAllFilesFromDirectory with their directory, and the recursive walk is built on it. Copy and
 * remove return kNotImplemented, so move does as well.
 */
#include "fm_support/cFileManager.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <utility>

namespace fm_support {

namespace {

constexpr int kNotImplemented = -4;

using DirectoryId = std::pair<dev_t, ino_t>;

// Both tests go through stat, so a symbolic link is judged by its target; a missing path, an empty
// path or a failed stat gives false.
bool modeHas(const std::string& path, mode_t bit) {
  if (path.empty() || access(path.c_str(), F_OK) != 0) return false;
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && (info.st_mode & bit) != 0;
}

// Recurses depth-first, and ancestors holds the device and inode of each directory on the current
// path. The id is erased again after its subtree, so two links to the same directory from
// different places are both walked, and only a link back into the path is skipped. An entry that
// cannot be stat'ed is skipped; an error from any subdirectory ends the whole walk, and paths
// keeps what was gathered before it.
int walk(const std::string& directory, std::vector<std::string>& paths,
         std::set<DirectoryId>& ancestors) {
  std::vector<std::string> entries;
  if (int code = cFileManager::subpathsAtPath(directory, entries)) return code;
  for (const auto& path : entries) {
    // Anything that is not a directory, including a link whose target is missing, is reported as a
    // file.
    if (!cFileManager::directoryExists(path)) {
      paths.push_back(path);
      continue;
    }
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) continue;
    const DirectoryId id{info.st_dev, info.st_ino};
    if (!ancestors.insert(id).second) continue;  // a link back up the walk
    const int code = walk(path, paths, ancestors);
    ancestors.erase(id);
    if (code != 0) return code;
  }
  return 0;
}

}  // namespace

std::string cFileManager::getTempDirectory() {
  const char* directory = std::getenv("TMPDIR");
  return directory ? directory : "/tmp";
}

std::string cFileManager::getHomeDirectory() {
  const char* directory = std::getenv("HOME");
  return directory ? directory : "";
}

bool cFileManager::fileExists(const std::string& path) {
  return modeHas(path, 0x8000);
}

bool cFileManager::directoryExists(const std::string& path) {
  return modeHas(path, 0x4000);
}

bool cFileManager::createDirectoryIfDoesntExist(const std::string& path) {
  return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

// Always -4; moveDirOrFile therefore never removes its source.
int cFileManager::copyDirOrFile(const std::string&, const std::string&) {
  return kNotImplemented;
}

int cFileManager::removeDirOrFile(const std::string&) {
  return kNotImplemented;
}

int cFileManager::moveDirOrFile(const std::string& source, const std::string& destination) {
  const int code = copyDirOrFile(source, destination);
  return code == 0 ? removeDirOrFile(source) : code;
}

int cFileManager::getAllFilesFromDirectory(const std::string& directory,
                                           std::vector<std::string>& names) {
  DIR* dir = opendir(directory.c_str());
  if (!dir) {
    // errno is saved before printing, since the output could change it.
    const int error = errno;
    std::cout << "Error(" << error << ") opening " << directory << std::endl;
    return error;
  }
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != ".." && name != ".DS_Store") names.push_back(name);
  }
  closedir(dir);
  return 0;
}

// Only entries the directory reports as DT_DIR are kept, so links to directories and entries of
// unknown type are left out.
int cFileManager::getSubDirs(const std::string& directory, std::vector<std::string>& names) {
  DIR* dir = opendir(directory.c_str());
  if (!dir) return errno;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (entry->d_type == DT_DIR && name != "." && name != ".." && name != ".DS_Store")
      names.push_back(name);
  }
  closedir(dir);
  return 0;
}

int cFileManager::subpathsAtPath(const std::string& directory, std::vector<std::string>& paths) {
  std::vector<std::string> names;
  if (int code = getAllFilesFromDirectory(directory, names)) return code;
  for (const auto& name : names) {
    std::string path = directory;
    // "/a" and "/a/" both give "/a/b" for the name "b".
    appendFilePath(path, name);
    paths.push_back(path);
  }
  return 0;
}

int cFileManager::getAllFilePathsInDirectoryAndItsSubdirs(const std::string& directory,
                                                          std::vector<std::string>& paths) {
  std::set<DirectoryId> ancestors;
  struct stat info {};
  // The root is entered first, so a link back to it is not followed; if stat fails, the walk still
  // runs and returns the errno from opening the directory.
  if (stat(directory.c_str(), &info) == 0) ancestors.insert({info.st_dev, info.st_ino});
  return walk(directory, paths, ancestors);
}

void cFileManager::appendPathSeparatorIfNot(std::string& path) {
  if (path.empty() || path.back() != '/') path += '/';
}

void cFileManager::appendFilePath(std::string& path, const std::string& name) {
  appendPathSeparatorIfNot(path);
  path += name;
}

std::int64_t cFileManager::filesize(const std::string& path) {
  // Opened at the end, so tellg is the size in bytes; -1 when the file cannot be opened.
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) return -1;
  return static_cast<std::int64_t>(file.tellg());
}

int cFileManager::removeFile(const std::string& path) {
  return std::remove(path.c_str());
}

int cFileManager::getFileNameFromPath(const std::string& path, std::string& name) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) {
    name = path;
    return 0;
  }
  name = path.substr(slash + 1);
  // A path that ends in "/", such as "/a/", gives an empty name and -1.
  return name.empty() ? -1 : 0;
}

std::string cFileManager::basename(const std::string& path) {
  // base() of the reverse iterator points just past the last "/" or "\", or to the start when
  // there is none, so "a\b.txt" gives "b.txt" and "c" gives "c".
  const auto separator = std::find_if(path.rbegin(), path.rend(), MatchPathSeparator()).base();
  return std::string(separator, path.end());
}

std::string cFileManager::getFolderPath(const std::string& path) {
  const auto slash = path.rfind('/');
  // Without a "/" the whole path comes back, unlike getFileDirPathFromPath, which gives an empty
  // folder and -1.
  return slash == std::string::npos ? path : path.substr(0, slash);
}

std::string cFileManager::removeExtension(const std::string& path) {
  const auto dot = path.rfind('.');
  return dot == std::string::npos ? path : path.substr(0, dot);
}

int cFileManager::getFileDirPathFromPath(const std::string& path, std::string& folder) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) {
    folder.clear();
    return -1;
  }
  folder = path.substr(0, slash);
  return 0;
}

}  // namespace fm_support
