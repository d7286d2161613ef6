#pragma once

#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "fmx/Types.h"

// The fmhost command: load plug-ins, open files, evaluate calculations, send the plug-ins
// messages, list what they registered.
namespace fmhost {

struct CommandOptions {
  static constexpr fmx::uint32 kDefaultCapacity = 1024;
  static constexpr fmx::uint32 kMaximumCapacity = 1u << 20;

  // What runs after the plug-ins are loaded, in the order given.
  struct Action {
    enum Kind { kEvaluate, kIdle, kList, kGetString, kShutdown, kInit } kind = kEvaluate;
    std::string calculation;                  // kEvaluate
    double seconds = 0;                       // kIdle
    fmx::uchar level = 0;                     // kIdle
    fmx::uchar stringId = 0;                  // kGetString
    fmx::uint32 capacity = kDefaultCapacity;  // kGetString, in UTF-16 units
  };

  std::vector<std::string> plugins;
  int extensionVersion = 60;
  bool server = false;
  std::string user = "Demo";
  std::vector<std::pair<std::string, std::vector<std::string>>> files;
  std::map<std::string, std::string> onScript;
  std::vector<Action> actions;
  // Each action is printed, after "> ", before what it prints.
  bool echo = false;
  bool help = false;
};

std::string usageText();

// False with a message in `error` for arguments that cannot be used.
bool parseCommandLine(const std::vector<std::string>& arguments, CommandOptions& options,
                      std::string& error);

// Runs the options; the exit status: 0, 1 when a plug-in cannot be loaded or initialised, 3
// when a plug-in's get-string answer leaves its buffer or is not ended by a zero unit.
int runCommand(const CommandOptions& options, std::ostream& out, std::ostream& err);

// Parses and runs; 2 for unusable arguments.
int runCommandLine(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace fmhost
