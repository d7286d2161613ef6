/*
 * Recognises one fixed AppleScript shape and runs it without an AppleScript interpreter. compile
 * reads the text left to right with consume and stringLiteral, which shrink the same string_view
 * as they match, so the pieces must be matched in this order. It then unescapes the shell command
 * with bashScriptPath to get the script path. execute asks the Authorizer first, then starts
 * /bin/bash on that path through runProcess and maps the outcome onto an Execution.
 */
#include "applescript/AppleScript.h"

#include "applescript/ChildProcess.h"

namespace applescript {
namespace {

// Reads an AppleScript string literal at the start of `text` (opening quote included) and
// advances past it.
std::optional<std::string> stringLiteral(std::string_view& text) {
  if (text.empty() || text.front() != '"') return std::nullopt;
  std::string value;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      text.remove_prefix(i + 1);
      return value;
    }
    if (c != '\\') {
      value += c;
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case '"': value += '"'; break;
      case '\\': value += '\\'; break;
      case 'n': value += '\n'; break;
      case 'r': value += '\r'; break;
      case 't': value += '\t'; break;
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}

// Advances only on a full match of `expected`; a partial match leaves `text` untouched.
bool consume(std::string_view& text, std::string_view expected) {
  if (!text.starts_with(expected)) return false;
  text.remove_prefix(expected.size());
  return true;
}

// The word of a shell command `/bin/bash "WORD"`, read by the shell's rules for double quotes.
// Words that a shell would expand ($, `) are refused: nothing here runs a shell to do it.
std::optional<std::string> bashScriptPath(std::string_view command) {
  if (!consume(command, "/bin/bash \"")) return std::nullopt;
  std::string word;
  for (std::size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (c == '"') {
      // The closing quote must be the last character, so a second word or anything else after it
      // rejects the command.
      if (i + 1 != command.size()) return std::nullopt;
      return word;
    }
    if (c == '$' || c == '`') return std::nullopt;
    if (c == '\\' && i + 1 < command.size()) {
      const char next = command[i + 1];
      if (next == '$' || next == '`' || next == '"' || next == '\\') {
        word += next;
        ++i;
        continue;
      }
      if (next == '\n') {
        ++i;
        continue;
      }
    }
    word += c;
  }
  return std::nullopt;
}

std::string withoutFinalLineFeed(std::string text) {
  // Removes one line feed only: "x\n\n" becomes "x\n".
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

std::optional<AppleScript> AppleScript::compile(std::string_view source) {
  // The fixed words must match exactly, spacing included; any other wording is rejected.
  if (!consume(source, "do shell script ")) return std::nullopt;
  const std::optional<std::string> command = stringLiteral(source);
  if (!command || !consume(source, " with administrator privileges with prompt ")) {
    return std::nullopt;
  }
  std::optional<std::string> prompt = stringLiteral(source);
  // Nothing may follow the prompt literal.
  if (!prompt || !source.empty()) return std::nullopt;
  std::optional<std::string> path = bashScriptPath(*command);
  // An empty quoted path `""` is rejected as well.
  if (!path || path->empty()) return std::nullopt;
  return AppleScript(std::move(*path), std::move(*prompt));
}

Execution AppleScript::execute(Authorizer& authorizer,
                               const std::optional<std::vector<std::string>>& environment) const {
  // A refusal returns before any process is started.
  if (!authorizer.authorize(prompt_)) {
    return {ErrorInfo{kUserCanceled, "User canceled."}, std::nullopt};
  }
  std::string error;
  const std::optional<ProcessOutcome> outcome =
      runProcess({"/bin/bash", scriptPath_}, environment, error);
  // A program that could not be started is reported as error number 1 with runProcess's reason.
  if (!outcome) return {ErrorInfo{1, error}, std::nullopt};
  if (outcome->exitStatus != 0) {
    std::string message = withoutFinalLineFeed(outcome->standardError);
    // A non-zero exit with nothing on standard error still gets a message.
    if (message.empty()) message = "The command exited with a non-zero status.";
    return {ErrorInfo{outcome->exitStatus, std::move(message)}, std::nullopt};
  }
  return {std::nullopt, withoutFinalLineFeed(outcome->standardOutput)};
}

}  // namespace applescript
