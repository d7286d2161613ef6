#pragma once

#include <string>

#include "fmx/FMX.h"

// Script helpers on UTF-8 strings.
namespace fm_support::FileMakerScript {

// The current file's name with its extension ("Sol.fmp12"), or the empty string.
std::string GetFileName(const fmx::ExprEnv& env);

// True when the file has a script of that name (ignoring letter case).
bool IsScriptNameValidInFile(const std::string& scriptName, const std::string& fileName,
                             const fmx::ExprEnv& env);

// Starts the script with the parameter as text; the host's answer is not used.
void DoScript(const std::string& fileName, const std::string& scriptName,
              const std::string& parameter);

// A reference to a script of a file.
class CFMScript {
 public:
  CFMScript(std::string file, std::string script)
      : fileName(std::move(file)), scriptName(std::move(script)) {}

  void DoScriptWithParams(const std::string& parameter) const {
    DoScript(fileName, scriptName, parameter);
  }
  std::string ScriptName() const { return scriptName; }

  std::string fileName;
  std::string scriptName;
};

// Records are equal when their script names are (the files are not compared).
inline bool operator==(const CFMScript& a, const CFMScript& b) {
  return a.scriptName == b.scriptName;
}

}  // namespace fm_support::FileMakerScript
