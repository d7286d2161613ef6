/*
 * Keeps one user domain's state as files in an owner-only folder. Each loaded service has a JSON
 * record named after its label plus ".service", and an enabled one also has an empty ".enabled"
 * marker. Domain::open creates the folder and takes an exclusive flock on its ".lock" file, held
 * until the Domain is destroyed, so every read and write through it happens under that lock.
 * Labels pass isValidLabel before they become file names, and records are replaced whole through a
 * side file that is renamed into place.
 */
#include "launchd/Domain.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>

namespace launchd {
namespace {

constexpr const char* kServiceSuffix = ".service";
constexpr const char* kEnabledSuffix = ".enabled";

bool makeOwnerOnlyFolders(const std::filesystem::path& folder, std::string& error) {
  std::error_code failure;
  std::filesystem::create_directories(folder, failure);
  if (failure) {
    error = folder.string() + ": " + failure.message();
    return false;
  }
  ::chmod(folder.c_str(), 0700);
  return true;
}

// Writes `content` to `path` through a side file renamed into place, so a reader never sees
// half a record.
bool writeWhole(const std::filesystem::path& path, const std::string& content, std::string& error) {
  // The side file sits beside the target, so the rename stays within one file system and replaces
  // the target in one step.
  const std::filesystem::path side = path.string() + ".new";
  // O_NOFOLLOW refuses a symbolic link standing at the side file's name; O_TRUNC drops whatever an
  // earlier failed write left there.
  const int fd = ::open(side.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): glibc's strerror keeps its text per thread
    error = side.string() + ": " + std::strerror(errno);
    return false;
  }
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    // write may store fewer bytes than asked, so the loop continues from where it stopped; EINTR
    // retries the same write.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // NOLINTNEXTLINE(concurrency-mt-unsafe): glibc's strerror keeps its text per thread
      error = side.string() + ": " + std::strerror(errno);
      ::close(fd);
      ::unlink(side.c_str());
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // rename replaces an existing record at once, so a reader sees either the old record or the new
  // one.
  if (::rename(side.c_str(), path.c_str()) != 0) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): glibc's strerror keeps its text per thread
    error = path.string() + ": " + std::strerror(errno);
    ::unlink(side.c_str());
    return false;
  }
  return true;
}

std::optional<ServiceRecord> readRecord(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // Bad JSON, a missing key or a wrong type makes the json library throw, and the record then
  // counts as absent instead of failing the command.
  try {
    nlohmann::json json;
    in >> json;
    ServiceRecord record;
    record.label = json.at("label").get<std::string>();
    record.plistPath = json.at("plist").get<std::string>();
    record.program = json.at("program").get<std::string>();
    record.process.pid = json.at("pid").get<pid_t>();
    record.process.startTime = json.at("start").get<unsigned long long>();
    return record;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<Domain> Domain::open(const std::filesystem::path& stateRoot, const std::string& uid,
                                   std::string& error) {
  // A uid of "501" gives the folder stateRoot/gui-501.
  const std::filesystem::path folder = stateRoot / ("gui-" + uid);
  if (!makeOwnerOnlyFolders(folder, error)) return std::nullopt;
  const std::filesystem::path lock = folder / ".lock";
  const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  // flock blocks until any other process holding this folder's lock closes its Domain.
  if (fd < 0 || ::flock(fd, LOCK_EX) != 0) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): glibc's strerror keeps its text per thread
    error = lock.string() + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return std::nullopt;
  }
  return Domain(folder, fd);
}

Domain::~Domain() {
  if (lockFd_ >= 0) ::close(lockFd_);
}

// The moved-from Domain gets -1, so only one destructor closes the lock descriptor.
Domain::Domain(Domain&& other) noexcept
    : folder_(std::move(other.folder_)), lockFd_(std::exchange(other.lockFd_, -1)) {}

bool Domain::isValidLabel(const std::string& label) {
  // A label of at most 200 bytes with no "/" or NUL, and neither "." nor "..", stays one file name
  // inside the folder: "my.agent" passes, "../x" fails.
  return !label.empty() && label != "." && label != ".." && label.size() <= 200 &&
         label.find('/') == std::string::npos && label.find('\0') == std::string::npos;
}

std::filesystem::path Domain::serviceFile(const std::string& label) const {
  return folder_ / (label + kServiceSuffix);
}

std::optional<ServiceRecord> Domain::find(const std::string& label) const {
  if (!isValidLabel(label)) return std::nullopt;
  return readRecord(serviceFile(label));
}

std::optional<ServiceRecord> Domain::findByPlist(const std::string& plistPath) const {
  std::error_code failure;
  // An unreadable folder leaves the iterator at its end, so nothing is found. Otherwise ".service"
  // files are read one by one until one records exactly the same plist path text.
  for (const auto& entry : std::filesystem::directory_iterator(folder_, failure)) {
    if (entry.path().extension() != kServiceSuffix) continue;
    std::optional<ServiceRecord> record = readRecord(entry.path());
    if (record && record->plistPath == plistPath) return record;
  }
  return std::nullopt;
}

bool Domain::save(const ServiceRecord& record, std::string& error) const {
  if (!isValidLabel(record.label)) {
    error = "invalid label";
    return false;
  }
  const nlohmann::json json = {{"label", record.label},
                               {"plist", record.plistPath},
                               {"program", record.program},
                               {"pid", record.process.pid},
                               {"start", record.process.startTime}};
  // error_handler_t::replace writes invalid UTF-8 in a label or path as U+FFFD instead of
  // throwing.
  return writeWhole(serviceFile(record.label),
                    json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), error);
}

void Domain::remove(const std::string& label) const {
  // An invalid label does nothing, and a missing file is not reported.
  if (isValidLabel(label)) ::unlink(serviceFile(label).c_str());
}

bool Domain::enable(const std::string& label, std::string& error) const {
  if (!isValidLabel(label)) {
    error = "invalid label";
    return false;
  }
  // The marker's presence is the whole record of enabling; its content is empty.
  return writeWhole(folder_ / (label + kEnabledSuffix), "", error);
}

}  // namespace launchd
