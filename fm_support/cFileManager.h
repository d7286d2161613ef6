#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fm_support {

// File-system helpers. Listing operations answer 0, the system's errno when a directory
// cannot be opened, or -4 for what is not implemented.
class cFileManager {
 public:
  // True for "/" and "\".
  struct MatchPathSeparator {
    bool operator()(char c) const { return c == '/' || c == '\\'; }
  };

  static std::string getTempDirectory();
  static std::string getHomeDirectory();

  // Both follow symbolic links and test a single mode bit.
  static bool fileExists(const std::string& path);
  static bool directoryExists(const std::string& path);
  // Creates the last component (mode 0755); true also when the name exists already.
  static bool createDirectoryIfDoesntExist(const std::string& path);

  static int copyDirOrFile(const std::string& source, const std::string& destination);
  static int removeDirOrFile(const std::string& path);
  static int moveDirOrFile(const std::string& source, const std::string& destination);

  // Appends entry names (all kinds, without ".", ".." and ".DS_Store").
  static int getAllFilesFromDirectory(const std::string& directory,
                                      std::vector<std::string>& names);
  static int getSubDirs(const std::string& directory, std::vector<std::string>& names);
  static int subpathsAtPath(const std::string& directory, std::vector<std::string>& paths);
  // Appends the paths of all non-directories below the directory, following links to
  // directories but never into a directory that is already being walked (a link cycle).
  static int getAllFilePathsInDirectoryAndItsSubdirs(const std::string& directory,
                                                     std::vector<std::string>& paths);

  static void appendPathSeparatorIfNot(std::string& path);
  static void appendFilePath(std::string& path, const std::string& name);
  static std::int64_t filesize(const std::string& path);
  static int removeFile(const std::string& path);
  static int getFileNameFromPath(const std::string& path, std::string& name);
  static std::string basename(const std::string& path);
  static std::string getFolderPath(const std::string& path);
  static std::string removeExtension(const std::string& path);
  static int getFileDirPathFromPath(const std::string& path, std::string& folder);
};

}  // namespace fm_support
