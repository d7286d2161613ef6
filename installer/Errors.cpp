/*
 * Builds each Error with its kind and user-facing text; only bundleResourceMissing, failed and
 * fileError take parts from the caller.
 */
#include "installer/Errors.h"

namespace installer {

Error bundleResourceMissing(const std::string& fileName) {
  return {ErrorKind::bundleResourceMissing,
          "Could not find \"" + fileName + "\" inside the app bundle."};
}

Error invalidPort() {
  return {ErrorKind::invalidPort, "Port must be a number between 1024 and 65535."};
}

Error failed(std::string message) { return {ErrorKind::failed, std::move(message)}; }

Error cancelled() { return {ErrorKind::cancelled, "Cancelled."}; }

Error scriptCompilationFailed() {
  return {ErrorKind::scriptCompilationFailed, "Could not prepare the installer script."};
}

Error fileError(const std::string& path, std::error_code code) {
  // The generic category gives the system's text for an errno value.
  return {ErrorKind::file, "The file \"" + path + "\" couldn't be saved: " + code.message() + "."};
}

}  // namespace installer
