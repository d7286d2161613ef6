#pragma once

#include <optional>
#include <string>
#include <system_error>

namespace installer {

// Every way an installer operation can fail, with the text the window shows for it.
enum class ErrorKind {
  // InstallerError
  bundleResourceMissing,
  invalidPort,
  // PrivilegedRunError
  failed,
  cancelled,
  scriptCompilationFailed,
  // a file of the installer's own could not be written or changed
  file,
};

struct Error {
  ErrorKind kind;
  std::string description;  // the user-facing description

  bool operator==(const Error&) const = default;
};

// What a changing operation answers: nothing on success.
using Outcome = std::optional<Error>;

Error bundleResourceMissing(const std::string& fileName);
Error invalidPort();
Error failed(std::string message);
Error cancelled();
Error scriptCompilationFailed();
Error fileError(const std::string& path, std::error_code code);

}  // namespace installer
