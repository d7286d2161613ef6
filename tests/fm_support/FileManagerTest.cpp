/*
 * Exercises cFileManager's existence checks, listings, directory creation and path text helpers
 * against real files, plus the GetFileSecurely claim registry. TempFolder makes a fresh directory
 * with mkdtemp in SetUp and removes the whole tree in TearDown, so each test starts empty and can
 * create files, links and sockets inside dir. Return codes are compared directly: 0 for success, 2
 * for a missing directory, and negative codes for other failures. The path text, environment and
 * claim tests need no folder and use plain TEST.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fm_support/GetFileSecurely.h"
#include "fm_support/cFileManager.h"

namespace fm_support {
namespace {

// A fresh folder of the test's own, removed afterwards.
class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, which is why the pattern is a mutable std::string
    // passed through data().
    std::string pattern = ::testing::TempDir() + "fm_support_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string path(const std::string& name) const { return dir + "/" + name; }
  void makeFile(const std::string& name, const std::string& content = "") const {
    // The temporary ofstream is closed at the end of the statement, so the file and its content
    // exist before the next line runs.
    std::ofstream(path(name)) << content;
  }
  // An ASSERT inside a helper returns only from the helper, so a failed mkdir does not by itself
  // stop the calling test.
  void makeDir(const std::string& name) const { ASSERT_EQ(mkdir(path(name).c_str(), 0700), 0); }

  std::string dir;
};

std::vector<std::string> sorted(std::vector<std::string> list) {
  std::sort(list.begin(), list.end());
  return list;
}

TEST_F(TempFolder, KindsOfFiles) {
  makeFile("file");
  makeDir("folder");
  // The link points at a directory, and both checks follow it: it counts as a directory and not as
  // a file.
  ASSERT_EQ(symlink(path("folder").c_str(), path("link").c_str()), 0);
  // A socket's mode carries both tested bits.
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = path("s");
  // sun_path must keep room for the terminating NUL that the zero-initialized address supplies,
  // hence the strict less-than.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  socketPath.copy(address.sun_path, socketPath.size());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  const struct {
    std::string path;
    bool file;
    bool directory;
  } cases[] = {
      {path("file"), true, false}, {path("folder"), false, true},
      {path("link"), false, true}, {path("missing"), false, false},
      {"", false, false},          {socketPath, true, true},
  };
  // An empty or missing path gives false for both checks.
  for (const auto& c : cases) {
    EXPECT_EQ(cFileManager::fileExists(c.path), c.file) << c.path;
    EXPECT_EQ(cFileManager::directoryExists(c.path), c.directory) << c.path;
  }
  // The socket file itself is removed along with the folder in TearDown.
  close(sock);
}

// The call returns true when the path already exists, even as a plain file. It returns false when
// a parent is missing, so it creates only one level.
TEST_F(TempFolder, CreatingDirectories) {
  makeFile("file");
  EXPECT_TRUE(cFileManager::createDirectoryIfDoesntExist(path("new")));
  EXPECT_TRUE(cFileManager::directoryExists(path("new")));
  EXPECT_TRUE(cFileManager::createDirectoryIfDoesntExist(path("new")));
  EXPECT_TRUE(cFileManager::createDirectoryIfDoesntExist(path("file")));
  EXPECT_FALSE(cFileManager::createDirectoryIfDoesntExist(path("missing/deeper")));
}

// .DS_Store is left out. The plain listing gives bare names of files and folders, getSubDirs gives
// only folders, subpathsAtPath gives full paths one level deep, and the recursive call gives full
// paths of files only.
TEST_F(TempFolder, Listings) {
  makeFile(".DS_Store");
  makeFile("a", "12345");
  makeDir("b");
  makeFile("b/c");
  std::vector<std::string> names{"kept"};
  EXPECT_EQ(cFileManager::getAllFilesFromDirectory(dir, names), 0);
  EXPECT_EQ(names.front(), "kept");  // the list is appended to
  EXPECT_EQ(sorted(names), (std::vector<std::string>{"a", "b", "kept"}));

  std::vector<std::string> subdirs;
  EXPECT_EQ(cFileManager::getSubDirs(dir, subdirs), 0);
  EXPECT_EQ(subdirs, std::vector<std::string>{"b"});

  std::vector<std::string> paths;
  EXPECT_EQ(cFileManager::subpathsAtPath(dir, paths), 0);
  EXPECT_EQ(sorted(paths), (std::vector<std::string>{path("a"), path("b")}));

  std::vector<std::string> all;
  EXPECT_EQ(cFileManager::getAllFilePathsInDirectoryAndItsSubdirs(dir, all), 0);
  EXPECT_EQ(sorted(all), (std::vector<std::string>{path("a"), path("b/c")}));
  // filesize returns the byte count, 5 here, and -1 for a missing path.
  EXPECT_EQ(cFileManager::filesize(path("a")), 5);
  EXPECT_EQ(cFileManager::filesize(path("missing")), -1);
}

// Both listing calls return 2 for a missing directory. The first also prints the code and the path
// to stdout, and names stays empty.
TEST_F(TempFolder, AMissingDirectoryIsReported) {
  const std::string missing = path("missing");
  std::vector<std::string> names;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(cFileManager::getAllFilesFromDirectory(missing, names), 2);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error(2) opening " + missing + "\n");
  EXPECT_EQ(cFileManager::getSubDirs(missing, names), 2);
  EXPECT_TRUE(names.empty());
}

// Links that lead back into a folder already on the walk are skipped, so the walk ends. A link to
// a folder outside that chain is followed and its files are reported under the link's path, so e/g
// appears twice under different paths.
TEST_F(TempFolder, RecursiveListingSurvivesALinkCycle) {
  makeDir("d");
  makeFile("d/f");
  ASSERT_EQ(symlink(dir.c_str(), path("d/up").c_str()), 0);          // back to the top
  ASSERT_EQ(symlink(path("d").c_str(), path("d/self").c_str()), 0);  // to itself
  makeDir("e");
  ASSERT_EQ(symlink(path("e").c_str(), path("d/toE").c_str()), 0);  // no cycle: followed
  makeFile("e/g");
  std::vector<std::string> all;
  EXPECT_EQ(cFileManager::getAllFilePathsInDirectoryAndItsSubdirs(dir, all), 0);
  EXPECT_EQ(sorted(all), (std::vector<std::string>{path("d/f"), path("d/toE/g"), path("e/g")}));
}

// removeFile gives 0 once and -1 after the file is gone. Copy, remove and move all return -4, the
// code LastErrorTest maps to Not Implemented, even for a missing source.
TEST_F(TempFolder, RemovingFiles) {
  makeFile("x");
  EXPECT_EQ(cFileManager::removeFile(path("x")), 0);
  EXPECT_EQ(cFileManager::removeFile(path("x")), -1);
  EXPECT_EQ(cFileManager::copyDirOrFile(path("a"), path("b")), -4);
  EXPECT_EQ(cFileManager::removeDirOrFile(path("a")), -4);
  EXPECT_EQ(cFileManager::moveDirOrFile(path("a"), path("b")), -4);
}

// Name and folder are split at the last slash only. A trailing slash gives an empty name with code
// -1, a path without a slash gives no folder with code -1, and backslashes are not separators for
// either. basename does cut at a backslash, and removeExtension cuts at the first dot anywhere in
// the path, so /a.b/c/file becomes /a.
TEST(PathText, NamesAndFolders) {
  const struct {
    std::string path;
    std::string name;
    int nameCode;
    std::string folder;
    int folderCode;
    std::string base;
    std::string withoutExtension;
  } cases[] = {
      {"/tmp", "tmp", 0, "", 0, "tmp", "/tmp"},
      {"/tmp/", "", -1, "/tmp", 0, "", "/tmp/"},
      {"name", "name", 0, "", -1, "name", "name"},
      {"/a.b/c/file", "file", 0, "/a.b/c", 0, "file", "/a"},
      {"/a/Sol.fmp12", "Sol.fmp12", 0, "/a", 0, "Sol.fmp12", "/a/Sol"},
      {"C:\\x\\y.txt", "C:\\x\\y.txt", 0, "", -1, "y.txt", "C:\\x\\y"},
  };
  for (const auto& c : cases) {
    // Both outputs start as before, and every expected value shows the call overwrites them even
    // when it returns -1.
    std::string name = "before", folder = "before";
    EXPECT_EQ(cFileManager::getFileNameFromPath(c.path, name), c.nameCode) << c.path;
    EXPECT_EQ(name, c.name) << c.path;
    EXPECT_EQ(cFileManager::getFileDirPathFromPath(c.path, folder), c.folderCode) << c.path;
    EXPECT_EQ(folder, c.folder) << c.path;
    EXPECT_EQ(cFileManager::basename(c.path), c.base) << c.path;
    EXPECT_EQ(cFileManager::removeExtension(c.path), c.withoutExtension) << c.path;
  }
  // With no slash in the path, getFolderPath returns the input unchanged.
  EXPECT_EQ(cFileManager::getFolderPath("/a/b/c"), "/a/b");
  EXPECT_EQ(cFileManager::getFolderPath("c"), "c");
  // A slash is added only when the base lacks one, so an empty base becomes /x.
  for (std::string base : {"/tmp", "/tmp/"}) {
    SCOPED_TRACE(base);
    cFileManager::appendFilePath(base, "x");
    EXPECT_EQ(base, "/tmp/x");
  }
  std::string empty;
  cFileManager::appendFilePath(empty, "x");
  EXPECT_EQ(empty, "/x");
}

// TMPDIR is read on each call, with /tmp as the fallback when it is unset. A previous value is put
// back afterwards so later tests see the same environment.
TEST(Environment, TemporaryAndHomeDirectories) {
  const char* saved = std::getenv("TMPDIR");
  const std::string savedValue = saved ? saved : "";
  setenv("TMPDIR", "/some/where", 1);
  EXPECT_EQ(cFileManager::getTempDirectory(), "/some/where");
  unsetenv("TMPDIR");
  EXPECT_EQ(cFileManager::getTempDirectory(), "/tmp");
  if (saved) setenv("TMPDIR", savedValue.c_str(), 1);
  // The home directory comes from HOME, or is empty when HOME is unset.
  EXPECT_EQ(cFileManager::getHomeDirectory(), std::getenv("HOME") ? std::getenv("HOME") : "");
}

// Calling an instance claims a path and fails if any instance, the caller included, already holds
// it. checkPath reports whether any instance holds a path, and destroying an instance frees the
// paths it claimed, as /p/one shows.
TEST(Claims, OneOwnerAtATime) {
  auto first = std::make_unique<GetFileSecurely>();
  GetFileSecurely second, third;
  EXPECT_TRUE((*first)("/p/one"));
  EXPECT_TRUE((*first)("/p/two"));
  EXPECT_FALSE(second("/p/one"));
  EXPECT_FALSE((*first)("/p/one"));  // not even twice by its owner
  EXPECT_TRUE(third("/p/three"));
  EXPECT_TRUE(second.checkPath("/p/two"));
  first.reset();
  EXPECT_FALSE(second.checkPath("/p/one"));
  EXPECT_TRUE(second.checkPath("/p/three"));  // other claims stay
  EXPECT_TRUE(second("/p/one"));
  second.setPath("/p/set");
  second.setPath("/p/set");
  // Claims live in the static paths list shared by all instances, and setPath twice leaves one
  // entry there.
  EXPECT_EQ(std::count(GetFileSecurely::paths.begin(), GetFileSecurely::paths.end(), "/p/set"), 1);
}

}  // namespace
}  // namespace fm_support
