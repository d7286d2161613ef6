#pragma once

#include <string>

#include "fmx/FMX.h"
#include "net_plugin/errors/ErrorTexts.h"

namespace halyon {

// True when the external function may run for the calling file. Off a server host every
// function may; on one, the allow-list file decides (checkAllowList). On false the session's
// last error holds kErrNotAllowedOnServer and the reason, and `result` is "?".
bool isFunctionAllowed(const std::string& functionName, const fmx::ExprEnv& env, fmx::Data& result);

// The allow-list check on a server host. No file: allowed. Otherwise the lines (each ending at
// a line feed, a carriage return before it ignored) are read until the first whose file name,
// before its tab, is the calling file's name with or without ".fmp12"; its list after the tab,
// separated by "|", allows the function when it starts with "any" or names it. A line before it
// without exactly one tab, or a deciding line with an empty list, is a formatting error; no
// deciding line, or one that does not name the function, forbids it.
bool checkAllowList(const std::string& allowListFile, const std::string& functionName,
                    const fmx::ExprEnv& env, fmx::Data& result);

}  // namespace halyon
