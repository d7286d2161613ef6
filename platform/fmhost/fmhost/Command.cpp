/*
 * Turns fmhost's arguments into CommandOptions and runs them against one Host. parseCommandLine
 * reads the arguments left to right, keeps the action options in the order given, and stops at the
 * first argument it cannot use. runCommand builds the Host, opens the files, loads and initialises
 * each plug-in, then runs the actions in order. The Host's callbacks collect lines from started
 * scripts and application requests in a buffer, which is written out after each call into the
 * plug-ins, so those lines follow that call's own output. runCommandLine joins the two and turns a
 * parse failure into exit status 2.
 */
#include "fmhost/Command.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <iterator>
#include <sstream>
#include <thread>

#include "fmhost/Host.h"
#include "fmhost/Listing.h"

namespace fmhost {
namespace {

// A carriage return inside a printed value shows as the two characters \r. Line feeds stay:
// multi-line values (JSON documents, say) print as they are.
std::string oneLine(std::string_view text) {
  return escapeBreaks(text, Breaks::kCarriageReturns);
}

// Splits on commas and keeps empty items: "Start,Stop" gives two items, and "Start," gives "Start"
// and an empty name. An empty text gives no items at all, because of the empty check in the loop
// condition.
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

// The whole text must be one finite number. from_chars takes no leading blank or plus sign, a
// trailing character leaves ptr short of end, and a value outside double's range sets ec. So "60",
// "6e1" and "-2.5" pass, while " 60", "+60" and "60s" fail.
bool parseNumber(const std::string& text, double& value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && std::isfinite(value);
}

// Decimal digits only, within [0, maximum].
bool parseWhole(std::string_view text, unsigned long maximum, unsigned long& value) {
  // from_chars for an unsigned type takes no minus sign, so "-1" fails, and a value too large for
  // unsigned long sets ec instead of wrapping.
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return !text.empty() && ec == std::errc() && ptr == end && value <= maximum;
}

// "SECONDS[:LEVEL]"
bool parseIdle(const std::string& value, CommandOptions::Action& action, std::string& error) {
  // Without a colon, substr(0, npos) takes the whole value as the seconds and the level stays at
  // user idle. "2.5:3" gives 2.5 seconds at level 3, while "2:" fails because parseWhole refuses
  // the empty level.
  const auto colon = value.find(':');
  if (!parseNumber(value.substr(0, colon), action.seconds) || action.seconds < 0) {
    error = "bad idle time " + value;
    return false;
  }
  unsigned long level = fmx::kIdleUserIdle;
  if (colon != std::string::npos &&
      !parseWhole(std::string_view(value).substr(colon + 1), fmx::kIdleUnsafe, level)) {
    error = "bad idle level " + value + " (0 to 4)";
    return false;
  }
  action.level = static_cast<fmx::uchar>(level);
  return true;
}

// "ID[:CAPACITY]"
bool parseGetString(const std::string& value, CommandOptions::Action& action, std::string& error) {
  // "7:64" gives string 7 with a 64-unit buffer, and "7" keeps the default capacity. A capacity of
  // zero is refused, as is one above kMaximumCapacity.
  const auto colon = value.find(':');
  unsigned long id = 0;
  if (!parseWhole(std::string_view(value).substr(0, colon), 255, id)) {
    error = "bad string id " + value + " (0 to 255)";
    return false;
  }
  action.stringId = static_cast<fmx::uchar>(id);
  unsigned long capacity = CommandOptions::kDefaultCapacity;
  if (colon != std::string::npos && (!parseWhole(std::string_view(value).substr(colon + 1),
                                                 CommandOptions::kMaximumCapacity, capacity) ||
                                     capacity == 0)) {
    error = "bad buffer capacity " + value + " (1 to " +
            std::to_string(CommandOptions::kMaximumCapacity) + " units)";
    return false;
  }
  action.capacity = static_cast<fmx::uint32>(capacity);
  return true;
}

// How --echo shows an action: a calculation as written, the other actions as options.
std::string echoText(const CommandOptions::Action& action) {
  using Action = CommandOptions::Action;
  switch (action.kind) {
    case Action::kEvaluate:
      return oneLine(action.calculation);
    case Action::kIdle: {
      std::ostringstream text;
      // The level is an unsigned char, which would print as a character; int{} makes it print as a
      // number.
      text << "idle " << action.seconds << " s at level " << int{action.level};
      return text.str();
    }
    case Action::kList:
      return "--list";
    case Action::kGetString:
      return "--get-string " + std::to_string(action.stringId) + ":" +
             std::to_string(action.capacity);
    case Action::kShutdown:
      return "--shutdown";
    case Action::kInit:
      return "--init";
  }
  // Reached only for a kind outside the enum, since every case returns.
  return {};
}

// runCommand completes this text into a sentence such as "wrote past the end of its 1024-unit
// buffer for string 7".
const char* faultText(StringAnswer::Fault fault) {
  return fault == StringAnswer::kOverrun ? "wrote past the end of its"
                                         : "did not end its text with a zero unit inside the";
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
  --idle SECONDS[:LEVEL]         send idle calls at LEVEL (0 to 4, default 0) every
                                 10 ms for SECONDS
  --list                         print the loaded plug-ins, then their functions and
                                 script steps
  --get-string ID[:CAPACITY]     send every plug-in a get-string message for string ID
                                 (0 to 255) with a buffer of CAPACITY UTF-16 units
                                 (default 1024) and print the answers
  --shutdown                     send every plug-in the shutdown message
  --init                         send every plug-in the init message again
  --echo                         print each of the options above, after "> ", before
                                 what it prints (a calculation as written)
  -h, --help                     show this text

-e, --idle, --list, --get-string, --shutdown and --init run in the order given, once
every plug-in is loaded and initialised. A carriage return in a printed value shows as \r.
A plug-in's request to bring the host application to the front or to hide it prints
  application<TAB>activate   or   application<TAB>hide
Every started script prints
  script<TAB>file<TAB>script name<TAB>parameter
followed by its --on-script result as
  on-script<TAB>result
Idle levels: 0 user idle, 1 user not idle, 2 script paused, 3 script running, 4 unsafe.
--list prints
  plugin<TAB>path<TAB>init answer
  function<TAB>plug-in id<TAB>function id<TAB>name<TAB>min<TAB>max<TAB>flags<TAB>prototype
  step<TAB>plug-in id<TAB>step id<TAB>name<TAB>flags<TAB>definition<TAB>description
plug-ins in load order, functions and steps by plug-in id and id, flags in hexadecimal.
--get-string prints for every plug-in
  string<TAB>plug-in id<TAB>ID<TAB>text
with the plug-in id it registers under (empty when it has registered nothing). In both,
carriage returns show as \r and line feeds as \n.
The calculation language: "text" (with \" \\ and ¶ for a carriage return), numbers,
& + - * /, parentheses, ; between arguments, Get ( FilePath | FileName | UserName |
ScriptParameter ), ScriptNames ( file ) and the plug-ins' functions. A file is named with
or without its extension; another extension names it too.
Exit status: 0, 1 when a plug-in cannot be loaded or initialised, 2 for bad arguments,
3 when a plug-in writes a get-string answer past its buffer or does not end it with a
zero unit.
)";
}

bool parseCommandLine(const std::vector<std::string>& arguments, CommandOptions& options,
                      std::string& error) {
  // -h is only recorded, so the rest is still parsed and a later bad argument still fails.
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
    if (option == "--echo") {
      options.echo = true;
      continue;
    }
    // These three actions take no value; each joins the action list at its place among -e, --idle
    // and --get-string.
    if (option == "--list" || option == "--shutdown" || option == "--init") {
      CommandOptions::Action action;
      action.kind = option == "--list"       ? CommandOptions::Action::kList
                    : option == "--shutdown" ? CommandOptions::Action::kShutdown
                                             : CommandOptions::Action::kInit;
      options.actions.push_back(action);
      continue;
    }
    static const char* const kTakesValue[] = {"--plugin", "--extension-version", "--user",
                                              "--file",   "--on-script",         "-e",
                                              "--idle",   "--get-string"};
    if (std::find(std::begin(kTakesValue), std::end(kTakesValue), option) ==
        std::end(kTakesValue)) {
      error = "unknown argument " + option;
      return false;
    }
    // An option that needs a value may not come last. Whatever follows it is taken as the value
    // even when it looks like an option, so "-e --list" evaluates the text --list.
    if (i + 1 >= arguments.size()) {
      error = option + " needs a value";
      return false;
    }
    const std::string& value = arguments[++i];
    if (option == "--plugin") {
      options.plugins.push_back(value);
    } else if (option == "--extension-version") {
      // Accepts only whole numbers from 0 to 32767, so "60.0" is taken as 60 and the value keeps
      // its size through the 16-bit cast in runCommand.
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
      // Without "=" the whole value is the path and the file has no scripts. A repeated path opens
      // a second file.
      const auto equals = value.find('=');
      options.files.emplace_back(value.substr(0, equals),
                                 equals == std::string::npos ? std::vector<std::string>()
                                                             : splitList(value.substr(equals + 1)));
    } else if (option == "--on-script") {
      // An empty name is refused but an empty calculation is allowed. A later --on-script for the
      // same name replaces the earlier one.
      const auto equals = value.find('=');
      if (equals == std::string::npos || equals == 0) {
        error = "--on-script needs NAME=CALCULATION";
        return false;
      }
      options.onScript[value.substr(0, equals)] = value.substr(equals + 1);
    } else if (option == "-e") {
      // The calculation is kept as written and is not read until the action runs, after every
      // plug-in is loaded.
      options.actions.push_back({CommandOptions::Action::kEvaluate, value, 0});
    } else if (option == "--idle") {
      CommandOptions::Action action;
      action.kind = CommandOptions::Action::kIdle;
      if (!parseIdle(value, action, error)) return false;
      options.actions.push_back(action);
    } else if (option == "--get-string") {
      CommandOptions::Action action;
      action.kind = CommandOptions::Action::kGetString;
      if (!parseGetString(value, action, error)) return false;
      options.actions.push_back(action);
    }
  }
  return true;
}

// Each line goes out in one write with its line feed: a plug-in's own threads may write lines to
// the same standard output meanwhile, and two writes would let theirs fall between.
int runCommand(const CommandOptions& options, std::ostream& out, std::ostream& err) {
  // --help wins over everything else: nothing is loaded and no action runs.
  if (options.help) {
    out << usageText();
    return 0;
  }
  HostConfig config;
  config.extensionVersion = static_cast<fmx::int16>(options.extensionVersion);
  config.hostType = options.server ? fmx::kHostTypeServer : fmx::kHostTypeClient;
  config.userName = options.user;
  // The Host constructor ends the process if another Host exists, so only one runCommand can run
  // at a time in a process.
  Host host(config);
  for (const auto& [path, scripts] : options.files) host.openFile(path, scripts);

  std::vector<std::string> scriptLines;
  // The runner is called while the Host drains its queue of started scripts, once the outermost
  // call into a plug-in or evaluation returns. It only appends to scriptLines, so the output of
  // the action that caused it comes first.
  host.setScriptRunner([&](const StartedScript& script) {
    scriptLines.push_back("script\t" + oneLine(script.fileName) + "\t" +
                          oneLine(script.scriptName) + "\t" + oneLine(script.parameter));
    // The map is searched with the script name exactly as the plug-in passed it. NAME must match
    // in letter case even though the Host accepted the script ignoring case.
    const auto handler = options.onScript.find(script.scriptName);
    if (handler == options.onScript.end()) return;
    // Runs in the session that started the script, while the Host marks this script as running, so
    // Get ( ScriptParameter ) returns its parameter. Scripts this calculation starts are queued
    // and run later in the same drain.
    const Evaluation result = host.evaluate(handler->second, script.session);
    if (result.error)
      err << "fmhost: on-script " << script.scriptName << ": error " << result.error << "\n";
    scriptLines.push_back("on-script\t" +
                          (result.error ? std::string("?") : oneLine(result.text())));
  });
  // Application requests share the buffer with script lines, so both print in the order they
  // happened.
  host.setApplicationObserver([&](ApplicationRequest request) {
    scriptLines.push_back(request == ApplicationRequest::kActivate ? "application\tactivate"
                                                                   : "application\thide");
  });
  auto flushScriptLines = [&] {
    // Each line and its line feed go out as one string, as the comment above runCommand requires.
    for (const auto& line : scriptLines) out << line + "\n";
    scriptLines.clear();
    out.flush();
  };

  auto initialise = [&](PluginModule& plugin) {
    const fmx::int64 answer = host.init(plugin);
    // Scripts a plug-in starts during init are printed even when the init is refused.
    flushScriptLines();
    if (Host::initSucceeded(answer)) return true;
    err << "fmhost: plug-in " << plugin.path() << " refused to initialise (answer " << answer
        << ")\n";
    return false;
  };
  // Loading stops at the first plug-in that fails. The Host's destructor shuts down the ones
  // loaded before it when runCommand returns.
  for (const auto& path : options.plugins) {
    std::string error;
    PluginModule* plugin = host.load(path, error);
    if (!plugin) {
      err << "fmhost: cannot load plug-in " << path << ": " << error << "\n";
      return 1;
    }
    if (!initialise(*plugin)) return 1;
  }

  using Action = CommandOptions::Action;
  for (const auto& action : options.actions) {
    if (options.echo) out << "> " + echoText(action) + "\n";
    switch (action.kind) {
      case Action::kEvaluate: {
        const Evaluation result = host.evaluate(action.calculation);
        if (result.error)
          err << "fmhost: error " << result.error << " in " << action.calculation << "\n";
        // On failure the printed result is "?", so out keeps one line for each -e and the error
        // number goes to err. The buffered script lines follow this line.
        out << (result.error ? std::string("?") : oneLine(result.text())) + "\n";
        flushScriptLines();
        break;
      }
      case Action::kIdle: {
        using Clock = std::chrono::steady_clock;
        // The seconds are capped at a million before conversion, so a huge --idle value cannot
        // overflow the clock's integer duration.
        const auto deadline =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(std::min(action.seconds, 1e6)));
        auto tick = Clock::now();
        // The first idle round comes before the deadline test, so --idle 0 still makes one round;
        // 0.05 s makes rounds at about 0, 10, 20, 30 and 40 ms.
        for (;;) {
          host.idleAll(action.level);
          flushScriptLines();
          // A round that takes longer than 10 ms leaves tick in the past. sleep_until then returns
          // at once, and the next rounds run back to back until they catch up.
          tick += std::chrono::milliseconds(10);
          if (tick >= deadline) break;
          // Paced like a host's idle timer: the next call is due at a fixed time.
          std::this_thread::sleep_until(tick);
        }
        break;
      }
      case Action::kList:
        writeListing(host, out);
        out.flush();
        break;
      case Action::kGetString:
        for (const auto& plugin : host.plugins()) {
          const StringAnswer answer = host.askString(*plugin, action.stringId, action.capacity);
          flushScriptLines();
          // The first faulty answer ends the command with status 3. out is flushed first so
          // earlier answers appear before the error; later plug-ins and actions do not run.
          if (answer.fault != StringAnswer::kNone) {
            out.flush();
            err << "fmhost: plug-in " << plugin->path() << " " << faultText(answer.fault) << " "
                << action.capacity << "-unit buffer for string " << int{action.stringId} << "\n";
            return 3;
          }
          out << stringLine(*plugin, action.stringId, answer.text) + "\n";
        }
        out.flush();
        break;
      case Action::kShutdown:
        for (const auto& plugin : host.plugins()) {
          // Host::shutdown marks the plug-in uninitialised, so the Host's destructor does not send
          // it a second shutdown.
          host.shutdown(*plugin);
          flushScriptLines();
        }
        break;
      case Action::kInit:
        // Sends init again to each plug-in, including one shut down by an earlier --shutdown. The
        // first refusal ends the command with status 1.
        for (const auto& plugin : host.plugins())
          if (!initialise(*plugin)) return 1;
        break;
    }
  }
  return 0;
}

int runCommandLine(const std::vector<std::string>& arguments, std::ostream& out,
                   std::ostream& err) {
  CommandOptions options;
  std::string error;
  if (!parseCommandLine(arguments, options, error)) {
    // The error comes with a pointer to --help; no Host is created.
    err << "fmhost: " << error << "\nTry fmhost --help.\n";
    return 2;
  }
  return runCommand(options, out, err);
}

}  // namespace fmhost
