#pragma once

#include <string>

#include "fmx/FMX.h"

// What the two sets of script helpers share.
namespace fm_support::scripts {

// True when ScriptNames of the file lists the script (a whole line, ignoring letter case).
// The file name is escaped inside the calculation, so it cannot change what is evaluated.
bool isScriptInFile(const fmx::Text& scriptName, const std::string& fileName,
                    const fmx::ExprEnv& env);

// Starts a script through the host's start-script callback; kErrNoHost without one.
fmx::ErrorCode startScript(const char* fileName, const char* scriptName, fmx::uchar control,
                           const char* parameter);

// `text` with backslashes and double quotes escaped for a calculation's text literal.
std::string escapeForTextLiteral(const std::string& text);

}  // namespace fm_support::scripts
