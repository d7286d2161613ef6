#pragma once

#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// The fmhost command: load plug-ins, open files, evaluate calculations, send idle calls.
namespace fmhost {

struct CommandOptions {
  struct Action {
    enum Kind { kEvaluate, kIdle } kind = kEvaluate;
    std::string calculation;
    double seconds = 0;
  };

  std::vector<std::string> plugins;
  int extensionVersion = 60;
  bool server = false;
  std::string user = "Demo";
  std::vector<std::pair<std::string, std::vector<std::string>>> files;
  std::map<std::string, std::string> onScript;
  std::vector<Action> actions;
  bool help = false;
};

std::string usageText();

// False with a message in `error` for arguments that cannot be used.
bool parseCommandLine(const std::vector<std::string>& arguments, CommandOptions& options,
                      std::string& error);

// Runs the options; the exit status: 0, or 1 when a plug-in cannot be loaded or initialised.
int runCommand(const CommandOptions& options, std::ostream& out, std::ostream& err);

// Parses and runs; 2 for unusable arguments.
int runCommandLine(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace fmhost
