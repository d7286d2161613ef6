/*
 * Places and removes the agent property list with POSIX calls that never follow a link. The source
 * is read whole into memory, the folder is created and opened as a descriptor, and every later
 * step works relative to that descriptor: a side file is created exclusively, filled, given mode
 * 0644 and renamed over the destination. If a step after the side file exists fails, the side file
 * is unlinked again.
 */
#include "installer/AgentFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>

namespace installer {
namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

// Closes a descriptor when it goes out of scope.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

std::error_code writeAll(int fd, const std::string& content) {
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    // An interrupted write is retried; a write of zero bytes becomes io_error so the loop cannot
    // spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? lastError() : std::make_error_code(std::errc::io_error);
    written += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

Outcome placeAgentFile(const std::filesystem::path& source, const std::filesystem::path& folder,
                       const std::filesystem::path& fileName, bool& existedBefore) {
  const std::filesystem::path destination = folder / fileName;
  std::ifstream in(source, std::ios::binary);
  if (!in) return fileError(source.string(), std::make_error_code(std::errc::no_such_file_or_directory));
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  std::error_code failure;
  std::filesystem::create_directories(folder, failure);
  if (failure) return fileError(folder.string(), failure);
  const Descriptor directory{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (directory.fd < 0) return fileError(folder.string(), lastError());

  struct stat existing {};
  // Taken before the side file is made, so it reports the state before this call; a link at that
  // name counts as existing.
  existedBefore = ::fstatat(directory.fd, fileName.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;

  // A side file of our own, created exclusively, then renamed over the destination: the
  // rename replaces whatever is there (a link included) without following it.
  const std::string side = std::string(".").append(fileName.string()).append(".new");
  ::unlinkat(directory.fd, side.c_str(), 0);
  // O_EXCL makes the open fail unless the side file is new, which is why a leftover one is
  // unlinked just before.
  const Descriptor file{::openat(directory.fd, side.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644)};
  if (file.fd < 0) return fileError(destination.string(), lastError());
  failure = writeAll(file.fd, content);
  // fchmod sets 0644 exactly, since the mode given to openat is narrowed by the process umask.
  if (!failure && ::fchmod(file.fd, 0644) != 0) failure = lastError();
  if (!failure && ::renameat(directory.fd, side.c_str(), directory.fd, fileName.c_str()) != 0) {
    failure = lastError();
  }
  if (failure) {
    ::unlinkat(directory.fd, side.c_str(), 0);
    return fileError(destination.string(), failure);
  }
  return std::nullopt;
}

Outcome removeAgentFile(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fileError(path.string(), lastError());
  return std::nullopt;
}

}  // namespace installer
