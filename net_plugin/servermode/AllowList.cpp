/*
 * Decides, on a server host, whether an external function may run for the calling file by reading
 * the administrator's tab-separated allow-list one line at a time. Every refusal goes through
 * refuse, which records the reason as the session's last error and answers false.
 */
#include "net_plugin/servermode/AllowList.h"

#include <fstream>
#include <vector>

#include "fm_support/LastError.h"
#include "fm_support/SupportUtilities.h"
#include "fm_support/cFMUtils.h"
#include "fm_support/cFileManager.h"
#include "net_plugin/servermode/ServerHost.h"
#include "net_plugin/servermode/ServerModePaths.h"

namespace halyon {

namespace {

constexpr const char* kCannotOpen =
    "Could not open file dravelPluginsAllowedFunctions.txt, please check permissions and try "
    "again";
constexpr const char* kCannotParse =
    "Could not parse file dravelPluginsAllowedFunctions.txt, please check formating and try again";
constexpr const char* kForbidden = "Function forbidden on server by configuration.";

bool refuse(const char* reason, const fmx::ExprEnv& env, fmx::Data& result) {
  fm_support::setLastError(kErrNotAllowedOnServer, reason, result, env, true, true);
  return false;
}

}  // namespace

bool isFunctionAllowed(const std::string& functionName, const fmx::ExprEnv& env,
                       fmx::Data& result) {
  if (!is_on_server()) return true;
  return checkAllowList(serverModePaths().allowListFile, functionName, env, result);
}

bool checkAllowList(const std::string& allowListFile, const std::string& functionName,
                    const fmx::ExprEnv& env, fmx::Data& result) {
  if (!fm_support::cFileManager::fileExists(allowListFile)) return true;
  std::ifstream list(allowListFile, std::ios::binary);
  // A list that exists but cannot be opened refuses, unlike a missing one.
  if (!list) return refuse(kCannotOpen, env, result);

  // The calling file's name comes from a host calculation, so a line may name a file called
  // Invoices either as "Invoices" or as "Invoices.fmp12".
  const std::string fileName = fm_support::cFMUtils::evaluateCalculation("Get( fileName )", env);
  const std::string fileNameWithExtension = fileName + ".fmp12";
  std::string line;
  while (std::getline(list, line)) {
    // Lists edited on another system end their lines with a carriage return as well.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::vector<std::string> parts = fm_support::split(line, "\t");
    // Lines are checked in order, so a malformed line before the deciding one refuses even when a
    // later line would have allowed the function.
    if (parts.size() != 2) return refuse(kCannotParse, env, result);
    if (parts[0] != fileName && parts[0] != fileNameWithExtension) continue;

    const std::vector<std::string> functions = fm_support::split(parts[1], "|");
    if (functions.empty()) return refuse(kCannotParse, env, result);
    // Only the first entry is tested for "any": "send|any" allows a function named send or one
    // literally named any, nothing else.
    if (functions.front() == "any") return true;
    for (const auto& allowed : functions) {
      if (allowed == functionName) return true;
    }
    return refuse(kForbidden, env, result);
  }
  return refuse(kForbidden, env, result);
}

}  // namespace halyon
