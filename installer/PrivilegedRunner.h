#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "applescript/AppleScript.h"
#include "installer/Errors.h"

namespace installer {

// What a run answers: the script's standard output, or the error.
struct RunResult {
  Outcome error;
  std::string output;
};

// Runs one bash script with administrator rights after the authentication prompt: the script
// goes to a temporary file of its own, is run through a "do shell script" AppleScript command,
// and the file is removed again whatever happens.
class PrivilegedRunner {
 public:
  // `authorizer` answers the prompt; `environment`, when given, is the scripts' environment.
  PrivilegedRunner(std::filesystem::path temporaryFolder, applescript::Authorizer& authorizer,
                   std::optional<std::vector<std::string>> environment = std::nullopt);

  // Blocks until the script has ended (including the time the prompt is shown).
  RunResult run(const std::string& scriptContents, const std::string& prompt) const;

  // The AppleScript source that runs `scriptPath` with /bin/bash, showing `prompt`.
  static std::string appleScriptSource(const std::string& scriptPath, const std::string& prompt);

  // The prefix of every temporary script's file name.
  static constexpr const char* kScriptFilePrefix = "hble-helperapp-installer-";

 private:
  std::filesystem::path temporaryFolder_;
  applescript::Authorizer& authorizer_;
  std::optional<std::vector<std::string>> environment_;
};

}  // namespace installer
