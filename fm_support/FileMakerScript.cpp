/*
 * Answers script questions by having the host evaluate calculations in the caller's expression
 * environment. Get(FilePath) gives the current file's name, and ScriptNames gives a file's script
 * list. Script names are compared as whole lines, ignoring letter case. The file name is escaped
 * before it goes into the calculation text. Starting a script goes through the host's start-script
 * callback in the global call record, which the plug-in's entry must set first.
 */
#include "fm_support/FileMakerScript.h"

#include <array>
#include <cstring>

#include "fm_support/ScriptNames.h"
#include "fm_support/cFMUtils.h"

namespace fm_support::scripts {

std::string escapeForTextLiteral(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    // Example: a"b becomes a\"b and a\b becomes a\\b, so the text literal ends where the
    // calculation expects it to.
    if (c == '\\' || c == '"') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

bool isScriptInFile(const fmx::Text& scriptName, const std::string& fileName,
                    const fmx::ExprEnv& env) {
  fmx::TextUniquePtr calculation = cFMUtils::FMXTextUniquePtrFromString("ScriptNames( \"\" )");
  const fmx::TextUniquePtr escapedName =
      cFMUtils::FMXTextUniquePtrFromString(escapeForTextLiteral(fileName));
  calculation->InsertText(*escapedName, 14);  // between the two double quotes
  fmx::DataUniquePtr names;
  // Any evaluation error counts as the script not being in the file.
  if (env.Evaluate(*calculation, *names) != 0) return false;

  fmx::TextUniquePtr carriageReturn = cFMUtils::FMXTextUniquePtrFromString("\r");
  fmx::TextUniquePtr list;
  // Framing both the list and the name with carriage returns makes only whole lines match.
  // "\rRun\r" is found in "\rPre\rRun\r" but not in "\rRunAll\r".
  list->SetText(*carriageReturn);
  list->AppendText(names->GetAsText());
  list->AppendText(*carriageReturn);
  fmx::TextUniquePtr needle;
  needle->SetText(*carriageReturn);
  needle->AppendText(scriptName);
  needle->AppendText(*carriageReturn);
  return list->FindIgnoringCase(*needle, 0) != fmx::Text::kNotFound;
}

fmx::ErrorCode startScript(const char* fileName, const char* scriptName, fmx::uchar control,
                           const char* parameter) {
  if (!gFMX_ExternCallPtr || !gFMX_ExternCallPtr->startScript) return fmx::kErrNoHost;
  fmx::TextUniquePtr file, script, parameterText;
  file->Assign(fileName, fmx::Text::kNative);
  script->Assign(scriptName, fmx::Text::kNative);
  parameterText->Assign(parameter, fmx::Text::kNative);
  fmx::DataUniquePtr value;
  value->SetAsText(*parameterText, value->GetLocale(), fmx::Data::kText);
  return gFMX_ExternCallPtr->startScript(file.get(), script.get(), control, value.get());
}

}  // namespace fm_support::scripts

namespace fm_support::FileMakerScript {

std::string GetFileName(const fmx::ExprEnv& env) {
  fmx::TextUniquePtr calculation = cFMUtils::FMXTextUniquePtrFromString("Get(FilePath)");
  fmx::DataUniquePtr result;
  if (env.Evaluate(*calculation, *result) != 0) return std::string();
  // A longer path is cut at a character boundary; GetBytes always ends the buffer with a zero.
  std::array<char, 4096> buffer{};
  result->GetAsText().GetBytes(buffer.data(), static_cast<fmx::uint32>(buffer.size()), 0,
                               fmx::Text::kEnd, fmx::Text::kNative);
  std::string name(buffer.data(), strnlen(buffer.data(), buffer.size()));
  // Example: a path ending in "/Clients/Sol.fmp12" keeps "Sol.fmp12". A backslash-separated
  // remainder is then cut the same way.
  const auto slash = name.rfind('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  const auto backslash = name.rfind('\\');
  if (backslash != std::string::npos) name.erase(0, backslash + 1);
  return name;
}

bool IsScriptNameValidInFile(const std::string& scriptName, const std::string& fileName,
                             const fmx::ExprEnv& env) {
  const fmx::TextUniquePtr script = cFMUtils::FMXTextUniquePtrFromString(scriptName);
  return fm_support::scripts::isScriptInFile(*script, fileName, env);
}

void DoScript(const std::string& fileName, const std::string& scriptName,
              const std::string& parameter) {
  // The strings go in as C strings, so any text after a zero byte is not passed. The host's error
  // code is dropped.
  fm_support::scripts::startScript(fileName.c_str(), scriptName.c_str(), fmx::kScriptControlHalt,
                                   parameter.c_str());
}

}  // namespace fm_support::FileMakerScript
