/*
 * Carries one request to the server helper and back through files. The exchange folder is opened
 * and checked once, the request is written to a new owner-only file inside it, and the reply file
 * beside it is polled, read and removed. Every later file step goes through the folder's
 * descriptor with openat and unlinkat. Replies count only as JSON objects whose ErrorCode and
 * ErrorMessage are both strings.
 */
#include "net_plugin/servermode/ServerHelperExchange.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
#include <thread>
#include <utility>

#include "net_plugin/errors/ErrorTexts.h"
#include "net_plugin/servermode/ServerModePaths.h"

namespace halyon {

namespace {

constexpr const char* kNotInstalled = "Helper App is not installed";
constexpr const char* kFolderIsALink = "Helper App exchange folder is a symbolic link: ";
constexpr const char* kFolderNotADirectory = "Helper App exchange folder is not a directory: ";
constexpr const char* kFolderOpenToAll =
    "Helper App exchange folder is writable by every user and not sticky: ";
constexpr const char* kFolderNotOpened = "Helper App exchange folder cannot be opened: ";
constexpr const char* kFolderNotWritable = "Helper App exchange folder is not writable: ";
constexpr const char* kInvalidReply = "Helper App returned invalid response";
constexpr const char* kRequestNotText =
    "Data cannot be passed to the Helper App: it is not UTF-8 text";

// Appended to a request's name to form its reply's name: request "X" is answered in "X_results".
constexpr const char* kReplySuffix = "_results";

// Requests made by this process so far; with the process id it keeps two requests made within
// one microsecond, by two sessions or two processes, from sharing a file.
std::atomic<std::uint64_t> requestCount{0};

// Owns one file descriptor, where -1 means none, and closes it on destruction. It can be moved
// from, but not copied or assigned.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Joins clock, process id and count with dashes. The count is incremented before use, so a
// process's first request ends in "-1" and its third in "-3".
std::string newRequestName() {
  using namespace std::chrono;
  const auto micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  return std::to_string(micros) + "-" + std::to_string(::getpid()) + "-" +
         std::to_string(requestCount.fetch_add(1, std::memory_order_relaxed) + 1);
}

// The exchange folder opened, or why it cannot be used. Whoever owns it, it must be a directory
// itself, not a link to one, and not one in which every user may remove or replace the files of
// others (writable by all without the sticky bit).
struct ExchangeFolder {
  Descriptor dir;
  std::string problem;
};

ExchangeFolder openExchangeFolder(const std::string& folder) {
  // O_NOFOLLOW makes the open fail on a link instead of following it, and O_DIRECTORY makes it
  // fail on anything that is not a directory.
  Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!dir) {
    // The open's error does not tell a link from a file; the path's own status does.
    if (::lstat(folder.c_str(), &info) != 0) return {Descriptor(), kNotInstalled};
    if (S_ISLNK(info.st_mode)) return {Descriptor(), kFolderIsALink + folder};
    if (!S_ISDIR(info.st_mode)) return {Descriptor(), kFolderNotADirectory + folder};
    return {Descriptor(), kFolderNotOpened + folder};
  }
  // The descriptor's status, not the path's: the folder checked is the folder used.
  if (::fstat(dir.get(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return {Descriptor(), kFolderNotADirectory + folder};
  }
  // A folder of mode 0777 is refused, while one of 01777, which has the sticky bit, is accepted.
  if ((info.st_mode & S_IWOTH) != 0 && (info.st_mode & S_ISVTX) == 0) {
    return {Descriptor(), kFolderOpenToAll + folder};
  }
  return {std::move(dir), ""};
}

bool writeAll(int fd, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    // An interrupted write is retried. A write of zero bytes counts as failure, so the loop cannot
    // spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

std::string readAll(int fd) {
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Stops at end of file or at any error other than an interruption, keeping whatever was read
    // so far.
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// A code written as decimal text: an optional "-" and digits, nothing else, within an int.
std::optional<int> parseErrorCode(const std::string& text) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // The whole text must be the number: "12" gives 12, while "", " 12", "+12", "12a" and values
  // beyond int give none.
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

nlohmann::json interpretReply(const std::string& text, int& code, std::string& message) {
  // Parsing without exceptions yields a discarded value for malformed text. That value is not an
  // object, so it falls through to the invalid-reply case.
  nlohmann::json reply = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  const auto codeMember = reply.is_object() ? reply.find("ErrorCode") : reply.end();
  const auto messageMember = reply.is_object() ? reply.find("ErrorMessage") : reply.end();
  std::optional<int> value;
  if (codeMember != reply.end() && codeMember->is_string() && messageMember != reply.end() &&
      messageMember->is_string()) {
    value = parseErrorCode(codeMember->get_ref<const std::string&>());
  }
  if (!value) {
    code = kHelperInvalidReply;
    message = kInvalidReply;
    return nullptr;
  }
  code = *value;
  message = messageMember->get<std::string>();
  return reply;
}

}  // namespace

void ServerHelperExchange::sleepBetweenTries(std::chrono::milliseconds interval) {
  std::this_thread::sleep_for(interval);
}

ServerHelperExchange::ServerHelperExchange(std::string folder, Wait wait)
    : folder_(std::move(folder)), wait_(std::move(wait)) {}

bool ServerHelperExchange::helperAppInstalled() const {
  struct stat info {};
  return ::stat(folder_.c_str(), &info) == 0;
}

std::string ServerHelperExchange::serverTempFilename() const {
  return folder_ + "/" + newRequestName();
}

nlohmann::json ServerHelperExchange::getResponseFromHelper(const nlohmann::json& request, int& code,
                                                           std::string& message) const {
  std::string requestText;
  try {
    // dump throws when a string is not valid UTF-8, and this is reported before any file is
    // touched.
    requestText = request.dump();
  } catch (...) {
    code = kHelperRequestNotText;
    message = kRequestNotText;
    return nullptr;
  }

  // Every failure from here on, including no reply at all, carries kHelperUnavailable; only an
  // invalid reply changes the code.
  code = kHelperUnavailable;
  ExchangeFolder folder = openExchangeFolder(folder_);
  if (!folder.dir) {
    message = folder.problem;
    return nullptr;
  }
  const Descriptor dir = std::move(folder.dir);
  message = kNotInstalled;
  const std::string requestName = newRequestName();
  {
    const Descriptor file(::openat(dir.get(), requestName.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) {
      const int error = errno;
      // Permission and read-only errors name the folder; any other failure to create the file
      // keeps the not-installed message.
      if (error == EACCES || error == EPERM || error == EROFS) {
        message = kFolderNotWritable + folder_;
      }
      return nullptr;
    }
    if (!writeAll(file.get(), requestText)) {
      ::unlinkat(dir.get(), requestName.c_str(), 0);
      return nullptr;
    }
  }

  const std::string replyName = requestName + kReplySuffix;
  nlohmann::json reply;
  bool replied = false;
  for (int attempt = 0; attempt < kTries && !replied; ++attempt) {
    // Non-blocking, so that a pipe put in the reply's place cannot hold the host's thread.
    const Descriptor file(
        ::openat(dir.get(), replyName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) {
      // Each try that finds no reply waits once, the last try included, so with the defaults no
      // reply costs five waits of a second each.
      wait_(kTryInterval);
      continue;
    }
    const std::string replyText = readAll(file.get());
    ::unlinkat(dir.get(), replyName.c_str(), 0);
    reply = interpretReply(replyText, code, message);
    replied = true;
  }
  ::unlinkat(dir.get(), requestName.c_str(), 0);
  // After all tries without a reply, the answer is null with kHelperUnavailable and the no-helper
  // message.
  if (!replied) message = ERR_MSG_NO_HELPER;
  return reply;
}

// Each wrapper builds a fresh exchange over the folder in use at the moment of the call, so a
// setServerModePaths takes effect on the next call.
std::string serverTempFilename() {
  return ServerHelperExchange(serverDataFolder()).serverTempFilename();
}

bool helperAppInstalled() {
  return ServerHelperExchange(serverDataFolder()).helperAppInstalled();
}

nlohmann::json getResponseFromHelper(const nlohmann::json& request, int& code,
                                     std::string& message) {
  return ServerHelperExchange(serverDataFolder()).getResponseFromHelper(request, code, message);
}

}  // namespace halyon
