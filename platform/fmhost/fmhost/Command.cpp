#include "fmhost/Command.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <iterator>
#include <thread>

#include "fmhost/Host.h"

namespace fmhost {
namespace {

// A carriage return inside a printed value shows as the two characters \r, so each value
// stays on one line.
std::string oneLine(std::string_view text) {
  std::string line;
  for (char c : text) {
    if (c == '\r')
      line += "\\r";
    else
      line += c;
  }
  return line;
}

std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (start <= text.size() && !text.empty()) {
    const auto comma = text.find(',', start);
    items.push_back(
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return items;
}

bool parseNumber(const std::string& text, double& value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && std::isfinite(value);
}

}  // namespace

std::string usageText() {
  return R"(Usage: fmhost [OPTION]...
A stand-in FileMaker host: loads plug-ins, evaluates calculations and runs the scripts
that plug-ins start.

  --plugin PATH                  load and initialise the plug-in at PATH (repeatable)
  --extension-version N          the host's extension version (default 60)
  --server                       act as a server host (default: a client host)
  --user NAME                    the session's user name (default Demo)
  --file PATH=SCRIPT1,SCRIPT2,...
                                 open a file with these scripts, such as
                                 file:/Users/demo/Sol.fmp12=Start,Stop; the first file
                                 is the current one (repeatable)
  --on-script NAME=CALCULATION   evaluate CALCULATION when script NAME starts;
                                 Get ( ScriptParameter ) works inside (repeatable)
  -e CALCULATION                 evaluate and print the result on one line
  --idle SECONDS                 send idle calls at level 0 every 10 ms for SECONDS
  -h, --help                     show this text

-e and --idle run in the order given. A carriage return in a printed value shows as \r.
Every started script prints
  script<TAB>file<TAB>script name<TAB>parameter
followed by its --on-script result as
  on-script<TAB>result
The calculation language: "text" (with \" \\ and ¶ for a carriage return), numbers,
& + - * /, parentheses, ; between arguments, Get ( FilePath | FileName | UserName |
ScriptParameter ), ScriptNames ( file ) and the plug-ins' functions.
Exit status: 0, 1 when a plug-in cannot be loaded or initialised, 2 for bad arguments.
)";
}

bool parseCommandLine(const std::vector<std::string>& arguments, CommandOptions& options,
                      std::string& error) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    if (option == "-h" || option == "--help") {
      options.help = true;
      continue;
    }
    if (option == "--server") {
      options.server = true;
      continue;
    }
    static const char* const kTakesValue[] = {
        "--plugin", "--extension-version", "--user", "--file", "--on-script", "-e", "--idle"};
    if (std::find(std::begin(kTakesValue), std::end(kTakesValue), option) ==
        std::end(kTakesValue)) {
      error = "unknown argument " + option;
      return false;
    }
    if (i + 1 >= arguments.size()) {
      error = option + " needs a value";
      return false;
    }
    const std::string& value = arguments[++i];
    if (option == "--plugin") {
      options.plugins.push_back(value);
    } else if (option == "--extension-version") {
      double version = 0;
      if (!parseNumber(value, version) || version != std::trunc(version) || version < 0 ||
          version > 32767) {
        error = "bad extension version " + value;
        return false;
      }
      options.extensionVersion = static_cast<int>(version);
    } else if (option == "--user") {
      options.user = value;
    } else if (option == "--file") {
      const auto equals = value.find('=');
      options.files.emplace_back(value.substr(0, equals),
                                 equals == std::string::npos ? std::vector<std::string>()
                                                             : splitList(value.substr(equals + 1)));
    } else if (option == "--on-script") {
      const auto equals = value.find('=');
      if (equals == std::string::npos || equals == 0) {
        error = "--on-script needs NAME=CALCULATION";
        return false;
      }
      options.onScript[value.substr(0, equals)] = value.substr(equals + 1);
    } else if (option == "-e") {
      options.actions.push_back({CommandOptions::Action::kEvaluate, value, 0});
    } else if (option == "--idle") {
      double seconds = 0;
      if (!parseNumber(value, seconds) || seconds < 0) {
        error = "bad idle time " + value;
        return false;
      }
      options.actions.push_back({CommandOptions::Action::kIdle, {}, seconds});
    }
  }
  return true;
}

int runCommand(const CommandOptions& options, std::ostream& out, std::ostream& err) {
  if (options.help) {
    out << usageText();
    return 0;
  }
  HostConfig config;
  config.extensionVersion = static_cast<fmx::int16>(options.extensionVersion);
  config.hostType = options.server ? fmx::kHostTypeServer : fmx::kHostTypeClient;
  config.userName = options.user;
  Host host(config);
  for (const auto& [path, scripts] : options.files) host.openFile(path, scripts);

  std::vector<std::string> scriptLines;
  host.setScriptRunner([&](const StartedScript& script) {
    scriptLines.push_back("script\t" + oneLine(script.fileName) + "\t" +
                          oneLine(script.scriptName) + "\t" + oneLine(script.parameter));
    const auto handler = options.onScript.find(script.scriptName);
    if (handler == options.onScript.end()) return;
    const Evaluation result = host.evaluate(handler->second, script.session);
    if (result.error)
      err << "fmhost: on-script " << script.scriptName << ": error " << result.error << "\n";
    scriptLines.push_back("on-script\t" +
                          (result.error ? std::string("?") : oneLine(result.text())));
  });
  auto flushScriptLines = [&] {
    for (const auto& line : scriptLines) out << line << "\n";
    scriptLines.clear();
    out.flush();
  };

  for (const auto& path : options.plugins) {
    std::string error;
    PluginModule* plugin = host.load(path, error);
    if (!plugin) {
      err << "fmhost: cannot load plug-in " << path << ": " << error << "\n";
      return 1;
    }
    const fmx::int64 answer = host.init(*plugin);
    flushScriptLines();
    if (!Host::initSucceeded(answer)) {
      err << "fmhost: plug-in " << path << " refused to initialise (answer " << answer << ")\n";
      return 1;
    }
  }

  for (const auto& action : options.actions) {
    if (action.kind == CommandOptions::Action::kEvaluate) {
      const Evaluation result = host.evaluate(action.calculation);
      if (result.error)
        err << "fmhost: error " << result.error << " in " << action.calculation << "\n";
      out << (result.error ? std::string("?") : oneLine(result.text())) << "\n";
      flushScriptLines();
      continue;
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(std::min(action.seconds, 1e6)));
    auto tick = Clock::now();
    for (;;) {
      host.idleAll(fmx::kIdleUserIdle);
      flushScriptLines();
      tick += std::chrono::milliseconds(10);
      if (tick >= deadline) break;
      // Paced like a host's idle timer: the next call is due at a fixed time.
      std::this_thread::sleep_until(tick);
    }
  }
  return 0;
}

int runCommandLine(const std::vector<std::string>& arguments, std::ostream& out,
                   std::ostream& err) {
  CommandOptions options;
  std::string error;
  if (!parseCommandLine(arguments, options, error)) {
    err << "fmhost: " << error << "\nTry fmhost --help.\n";
    return 2;
  }
  return runCommand(options, out, err);
}

}  // namespace fmhost
