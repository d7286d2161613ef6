#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace applescript {

// Asked before a script runs with administrator privileges: true to go on, false when the
// user cancels. Called on the thread that executes the script.
class Authorizer {
 public:
  virtual ~Authorizer() = default;
  virtual bool authorize(const std::string& prompt) = 0;
};

// The error information of a failed execution, as the entries NSAppleScriptErrorNumber and
// NSAppleScriptErrorMessage of the platform's dictionary.
struct ErrorInfo {
  std::optional<int> number;
  std::optional<std::string> message;
};

struct Execution {
  std::optional<ErrorInfo> error;     // none on success
  std::optional<std::string> result;  // the command's standard output on success
};

// The error number of a cancelled authorisation.
inline constexpr int kUserCanceled = -128;

// A compiled script of the one form this system runs:
//   do shell script "/bin/bash \"PATH\"" with administrator privileges with prompt "PROMPT"
// The shell command is read as a shell would read it, but never handed to one: PATH must be
// one double-quoted word without expansions, and /bin/bash is started directly with it. No
// privileges are raised: the script runs as the calling user once the authorizer agrees.
class AppleScript {
 public:
  // Nothing when `source` is not of that form.
  static std::optional<AppleScript> compile(std::string_view source);

  // Asks `authorizer` with the prompt, then runs the script and waits for it. A non-zero exit
  // gives an error whose number is the exit status and whose message is what the script
  // wrote to standard error; a refusal gives error -128. `environment` replaces the caller's
  // own for the script when given.
  Execution execute(Authorizer& authorizer,
                    const std::optional<std::vector<std::string>>& environment = std::nullopt) const;

  const std::string& scriptPath() const { return scriptPath_; }
  const std::string& prompt() const { return prompt_; }

 private:
  AppleScript(std::string scriptPath, std::string prompt)
      : scriptPath_(std::move(scriptPath)), prompt_(std::move(prompt)) {}

  std::string scriptPath_;
  std::string prompt_;
};

}  // namespace applescript
