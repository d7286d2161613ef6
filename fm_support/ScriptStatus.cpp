/*
 * Passes short texts through files named "status_<id>.txt" and "result_<id>.txt" in a directory,
 * which is the temporary directory unless another is given. Writing a status replaces the file's
 * contents, while writing a result appends to it. Every call checks the id first. Each open
 * refuses a symbolic link and accepts only a regular file owned by the effective user. Reads that
 * fail give kScriptValueMissing.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fm_support/SupportUtilities.h"
#include "fm_support/cFileManager.h"

namespace fm_support {

namespace {

bool isValidId(const std::string& id) {
  // Short enough for "status_" + id + ".txt" to be a legal file name.
  if (id.empty() || id.size() > 200) return false;
  for (char c : id) {
    const bool letterOrDigit =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // Only ASCII letters, digits, '-' and '_' pass, so an id cannot hold a separator or "..":
    // "job_7" passes and "../x" fails.
    if (!letterOrDigit && c != '-' && c != '_') return false;
  }
  return true;
}

std::string pathFor(const std::string& directory, const char* prefix, const std::string& id) {
  std::string path = directory;
  cFileManager::appendFilePath(path, prefix + id + ".txt");
  return path;
}

// Only a regular file of our own counts: the folder may be shared with other users.
bool isOwnRegularFile(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid();
}

void writeFile(const std::string& path, const std::string& text, bool append) {
  const int flags =
      O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (append ? O_APPEND : 0);
  // O_TRUNC is left out so that a file found not to be ours is never emptied. O_NONBLOCK keeps
  // open from hanging on a FIFO, which the regular-file check then rejects.
  const int fd = open(path.c_str(), flags, 0600);
  if (fd < 0) return;
  // Ownership is tested on the opened descriptor, so the file checked is the file written.
  if (isOwnRegularFile(fd) && (append || ftruncate(fd, 0) == 0)) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      const ssize_t written = write(fd, data, left);
      // write may take fewer bytes than asked. The loop continues from where it stopped and
      // retries an interrupted call.
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) break;
      data += written;
      left -= static_cast<std::size_t>(written);
    }
  }
  close(fd);
}

std::string readFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return kScriptValueMissing;
  std::string content;
  if (isOwnRegularFile(fd)) {
    char buffer[4096];
    for (;;) {
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      content.append(buffer, static_cast<std::size_t>(got));
    }
  } else {
    // A file that exists but is not ours reads as missing, like one that cannot be opened. An
    // empty file of our own gives the empty string.
    content = kScriptValueMissing;
  }
  close(fd);
  return content;
}

}  // namespace

void setScriptStatus(const std::string& id, const std::string& text, const std::string& directory) {
  if (isValidId(id)) writeFile(pathFor(directory, "status_", id), text, false);
}

void setScriptResult(const std::string& id, const std::string& text, const std::string& directory) {
  if (isValidId(id)) writeFile(pathFor(directory, "result_", id), text, true);
}

std::string getScriptStatus(const std::string& id, const std::string& directory) {
  return isValidId(id) ? readFile(pathFor(directory, "status_", id)) : kScriptValueMissing;
}

std::string getScriptResult(const std::string& id, const std::string& directory) {
  return isValidId(id) ? readFile(pathFor(directory, "result_", id)) : kScriptValueMissing;
}

void setScriptStatus(const std::string& id, const std::string& text) {
  setScriptStatus(id, text, cFileManager::getTempDirectory());
}

void setScriptResult(const std::string& id, const std::string& text) {
  setScriptResult(id, text, cFileManager::getTempDirectory());
}

std::string getScriptStatus(const std::string& id) {
  return getScriptStatus(id, cFileManager::getTempDirectory());
}

std::string getScriptResult(const std::string& id) {
  return getScriptResult(id, cFileManager::getTempDirectory());
}

}  // namespace fm_support
