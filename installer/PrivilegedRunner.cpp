#include "installer/PrivilegedRunner.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "installer/ShellQuote.h"

namespace installer {
namespace {

// A random (version 4) UUID in its 36-character upper-case form.
std::string randomUuid() {
  std::uint8_t bytes[16] = {};
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  char text[37];
  std::snprintf(text, sizeof text,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

// Creates `path` (which must not exist yet, and is never a link followed) for its owner only
// and writes `content` to it; a file it created but could not fill is removed again.
std::error_code writeNewOwnerOnly(const std::filesystem::path& path, const std::string& content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return {errno, std::generic_category()};
  std::error_code failure;
  if (::fchmod(fd, 0700) != 0) failure = {errno, std::generic_category()};
  std::size_t written = 0;
  while (!failure && written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failure = {n < 0 ? errno : EIO, std::generic_category()};
    } else {
      written += static_cast<std::size_t>(n);
    }
  }
  if (::close(fd) != 0 && !failure) failure = {errno, std::generic_category()};
  if (failure) ::unlink(path.c_str());
  return failure;
}

// Removes the file it names when it goes out of scope.
class RemovedOnExit {
 public:
  explicit RemovedOnExit(std::filesystem::path path) : path_(std::move(path)) {}
  ~RemovedOnExit() { ::unlink(path_.c_str()); }
  RemovedOnExit(const RemovedOnExit&) = delete;
  RemovedOnExit& operator=(const RemovedOnExit&) = delete;

 private:
  std::filesystem::path path_;
};

}  // namespace

PrivilegedRunner::PrivilegedRunner(std::filesystem::path temporaryFolder,
                                   applescript::Authorizer& authorizer,
                                   std::optional<std::vector<std::string>> environment)
    : temporaryFolder_(std::move(temporaryFolder)),
      authorizer_(authorizer),
      environment_(std::move(environment)) {}

std::string PrivilegedRunner::appleScriptSource(const std::string& scriptPath,
                                                const std::string& prompt) {
  // The path is a word in double quotes for the shell, inside an AppleScript string: quoted
  // for the shell first, then for AppleScript, so no character of it is ever read as code.
  const std::string path = appleScriptStringContent(shellDoubleQuotedContent(scriptPath));
  return "do shell script \"/bin/bash \\\"" + path +
         "\\\"\" with administrator privileges with prompt \"" + appleScriptStringContent(prompt) +
         "\"";
}

RunResult PrivilegedRunner::run(const std::string& scriptContents,
                                const std::string& prompt) const {
  const std::filesystem::path file =
      temporaryFolder_ / (std::string(kScriptFilePrefix) + randomUuid() + ".sh");
  const std::error_code written = writeNewOwnerOnly(file, scriptContents);
  if (written) return {fileError(file.string(), written), {}};
  const RemovedOnExit removed(file);

  const std::optional<applescript::AppleScript> script =
      applescript::AppleScript::compile(appleScriptSource(file.string(), prompt));
  if (!script) return {scriptCompilationFailed(), {}};

  applescript::Execution execution = script->execute(authorizer_, environment_);
  if (execution.error) {
    if (execution.error->number == applescript::kUserCanceled) return {cancelled(), {}};
    return {failed(execution.error->message.value_or("Unknown error.")), {}};
  }
  return {std::nullopt, execution.result.value_or("")};
}

}  // namespace installer
