/*
 * Implements a small launchctl over a Domain folder. The arguments are checked for a known command
 * and target shape before any state is touched; only then is the domain opened, taking its lock,
 * and one command handler runs. bootstrap reads the property list, starts the program when
 * RunAtLoad asks, and saves a record. bootout finds a record by plist path or label, stops its
 * process and deletes the record. print reports a record together with a live check of its
 * process, and enable writes a marker.
 */
#include "launchd/Launchctl.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "launchd/Domain.h"
#include "launchd/PropertyList.h"

namespace launchd {
namespace {

// Exit statuses as the real command gives them.
constexpr int kUsage = 64;
constexpr int kNoSuchProcess = 3;
constexpr int kInputOutput = 5;
constexpr int kNotFound = 113;

// How long a stopped program may take to end before it is killed.
constexpr std::chrono::milliseconds kStopGrace{5000};

// "gui/501" or "gui/501/label", split.
struct Target {
  std::string uid;
  std::string label;  // empty for a domain target
};

// "gui/501" gives uid "501" with an empty label, and "gui/501/my.agent" gives label "my.agent".
// "gui/501/" is refused, because the empty label after the slash is invalid.
std::optional<Target> parseTarget(const std::string& text) {
  if (!text.starts_with("gui/")) return std::nullopt;
  const std::string rest = text.substr(4);
  const std::size_t slash = rest.find('/');
  // With no slash, substr(0, npos) takes the whole rest as the uid.
  Target target{rest.substr(0, slash), slash == std::string::npos ? "" : rest.substr(slash + 1)};
  // The uid must be one to ten decimal digits.
  if (target.uid.empty() || target.uid.size() > 10) return std::nullopt;
  for (const char c : target.uid) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  if (slash != std::string::npos && !Domain::isValidLabel(target.label)) return std::nullopt;
  return target;
}

int usage(std::ostream& err) {
  err << "Usage: launchctl bootstrap gui/<uid> <plist>\n"
         "       launchctl bootout gui/<uid> <plist> | gui/<uid>/<label>\n"
         "       launchctl enable gui/<uid>/<label>\n"
         "       launchctl print gui/<uid>/<label>\n";
  return kUsage;
}

// Reads the whole file into memory before parsing. A read or parse failure is reported on `err`
// with the path, and the answer is then nullopt.
std::optional<AgentDefinition> loadPlist(const std::string& path, std::ostream& err) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    err << path << ": could not be read\n";
    return std::nullopt;
  }
  std::ostringstream content;
  content << file.rdbuf();
  AgentDefinitionRead read = readAgentDefinition(content.str());
  if (!read.agent) err << path << ": " << read.error << "\n";
  return read.agent;
}

int bootstrap(const Domain& domain, const std::string& plistPath, std::ostream& err) {
  const std::optional<AgentDefinition> agent = loadPlist(plistPath, err);
  if (!agent) return kInputOutput;
  if (!Domain::isValidLabel(agent->label)) {
    err << plistPath << ": invalid Label\n";
    return kInputOutput;
  }
  // A label that is already loaded is refused, so one label never has two records.
  if (domain.find(agent->label)) {
    err << "Bootstrap failed: 5: Input/output error\n";
    return kInputOutput;
  }
  // readAgentDefinition refuses an empty ProgramArguments, so element 0 exists. The process stays
  // at pid 0 unless RunAtLoad starts it.
  ServiceRecord record{agent->label, plistPath, agent->programArguments[0], {}};
  if (agent->runAtLoad) {
    std::string error;
    std::optional<AgentProcess> started = startAgent(*agent, error);
    if (!started) {
      err << "Bootstrap failed: 5: Input/output error (" << error << ")\n";
      return kInputOutput;
    }
    record.process = *started;
  }
  std::string error;
  if (!domain.save(record, error)) {
    // A started process whose record cannot be saved is stopped again, so nothing runs untracked;
    // with pid 0, stopAgent does nothing.
    stopAgent(record.process, kStopGrace);
    err << "Bootstrap failed: 5: Input/output error (" << error << ")\n";
    return kInputOutput;
  }
  return 0;
}

int bootout(const Domain& domain, const Target& target, const std::string* plistPath,
            std::ostream& err) {
  std::optional<ServiceRecord> record;
  if (plistPath != nullptr) {
    record = domain.findByPlist(*plistPath);
    if (!record) {
      // The agent may have been loaded from another copy of the same property list.
      if (std::optional<AgentDefinition> agent = loadPlist(*plistPath, err)) {
        record = domain.find(agent->label);
      }
    }
  } else {
    record = domain.find(target.label);
  }
  if (!record) {
    err << "Boot-out failed: 3: No such process\n";
    return kNoSuchProcess;
  }
  // A process that is already gone counts as stopped. The record is kept only when stopAgent
  // answers false.
  if (!stopAgent(record->process, kStopGrace)) {
    err << "Boot-out failed: 5: Input/output error\n";
    return kInputOutput;
  }
  domain.remove(record->label);
  return 0;
}

int print(const Domain& domain, const Target& target, std::ostream& out, std::ostream& err) {
  const std::optional<ServiceRecord> record = domain.find(target.label);
  if (!record) {
    err << "Could not find service \"" << target.label << "\" in domain for user gui: "
        << target.uid << "\n";
    return kNotFound;
  }
  // The process is checked live: a record whose process has ended, or whose pid now belongs to
  // another process, prints "not running" and no pid.
  const bool running = isRunning(record->process);
  out << "gui/" << target.uid << "/" << record->label << " = {\n"
      << "\tpath = " << record->plistPath << "\n"
      << "\tprogram = " << record->program << "\n"
      << "\tstate = " << (running ? "running" : "not running") << "\n";
  if (running) out << "\tpid = " << record->process.pid << "\n";
  out << "}\n";
  return 0;
}

}  // namespace

std::filesystem::path defaultStateRoot() {
  // An empty variable counts as unset and falls through to the next choice.
  if (const char* explicitRoot = std::getenv("LAUNCHCTL_STATE_DIR"); explicitRoot && *explicitRoot) {
    return explicitRoot;
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    return std::filesystem::path(runtime) / "launchctl";
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::filesystem::path(home) / ".local/state/launchctl";
  }
  // The empty path makes launchctl refuse to run any command before it opens a domain.
  return {};
}

int launchctl(const std::vector<std::string>& arguments, const std::filesystem::path& stateRoot,
              std::ostream& out, std::ostream& err) {
  if (arguments.size() < 2) return usage(err);
  const std::string& command = arguments[0];
  const std::optional<Target> target = parseTarget(arguments[1]);
  if (!target) {
    err << "Unrecognized target specifier: " << arguments[1] << "\n";
    return kUsage;
  }
  // byPath needs three arguments and a domain target such as "gui/501". byLabel needs two
  // arguments and a service target such as "gui/501/my.agent". Any other shape is answered with
  // usage.
  const bool byPath = arguments.size() == 3 && target->label.empty();
  const bool byLabel = arguments.size() == 2 && !target->label.empty();
  const bool known = (command == "bootstrap" && byPath) ||
                     (command == "bootout" && (byPath || byLabel)) ||
                     ((command == "enable" || command == "print") && byLabel);
  if (!known) return usage(err);
  // Checked after the usage checks, so a malformed command line reports usage even when no state
  // folder is known.
  if (stateRoot.empty()) {
    err << "launchctl: no state folder (set LAUNCHCTL_STATE_DIR or HOME)\n";
    return kInputOutput;
  }

  std::string error;
  const std::optional<Domain> domain = Domain::open(stateRoot, target->uid, error);
  if (!domain) {
    err << "launchctl: " << error << "\n";
    return kInputOutput;
  }
  if (command == "bootstrap") return bootstrap(*domain, arguments[2], err);
  if (command == "bootout") return bootout(*domain, *target, byPath ? &arguments[2] : nullptr, err);
  if (command == "print") return print(*domain, *target, out, err);
  // Only "enable" can reach here, since `known` admits just four commands and the other three have
  // returned above.
  if (!domain->enable(target->label, error)) {
    err << "launchctl: " << error << "\n";
    return kInputOutput;
  }
  return 0;
}

}  // namespace launchd
