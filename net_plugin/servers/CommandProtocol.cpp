#include <arpa/inet.h>

#include <memory>
#include <string>

#include "fm_support/ScriptNames.h"
#include "fm_support/cFMUtils.h"
#include "fm_text/Lowercase.h"
#include "net_plugin/servers/CommandsInFlight.h"
#include "net_plugin/servers/Server.h"

// The text protocol of server connections without a data handler: one command per line,
// recognised by its first word in any letter case.
//   RUN <script>       queues the script of the server's file ("OK"), else "ERROR"
//   EVAL <calculation> answers the calculation's result
//   QUIT               ends the connection, without an answer
// Anything else that is not empty gets "ERROR".
namespace halyon {
namespace {

using fm_support::cFMUtils;

fmx::Text textOf(const std::string& utf8) {
  fmx::Text text;
  text.AssignWithLength(utf8.data(), static_cast<fmx::uint32>(utf8.size()), fmx::Text::kUtf8);
  return text;
}

std::unique_ptr<fmx::ExprEnv> hostEnvironment() {
  fmx::HostServices* host = fmx::installedHostServices();
  return host != nullptr ? host->newEnvironment() : nullptr;
}

// Whether the file lists the script, as a whole line ignoring letter case. Host thread only.
bool fileHasScript(const fmx::ExprEnv& env, const std::string& fileName,
                   const std::string& scriptName) {
  if (scriptName.empty() || scriptName.find('\r') != std::string::npos) return false;
  // The file name comes from the host, but it still goes in as a text literal only.
  const std::string calculation =
      "ScriptNames(\"" + fm_support::scripts::escapeForTextLiteral(fileName) + ".fp7\")";
  fmx::Data names;
  env.Evaluate(textOf(calculation), names);
  std::string lines(1, '\r');
  lines.append(fmtext::lowercased(cFMUtils::StringFromFmxText(names.GetAsText()))).append(1, '\r');
  std::string line(1, '\r');
  line.append(fmtext::lowercased(scriptName)).append(1, '\r');
  return lines.find(line) != std::string::npos;
}

// Queues the script with the connection id as its parameter: "OK", or "ERROR" when the file has
// no such script or it cannot be queued.
std::string runScript(const fmx::Text& fileName, const std::string& scriptName, int connectionId,
                      const ScriptWaitCancel& cancel) {
  auto answer = std::make_shared<std::string>("ERROR");
  const bool ran = RunOnHostThread(
      [answer, fileName, scriptName, connectionId] {
        const auto env = hostEnvironment();
        if (!env || !fileHasScript(*env, cFMUtils::StringFromFmxText(fileName), scriptName)) {
          return;
        }
        if (ScheduleScript(fileName, textOf(scriptName), fmx::FixPt(connectionId), false) == 0) {
          *answer = "OK";
        }
      },
      &cancel);
  return ran ? *answer : "ERROR";
}

std::string evaluate(const std::string& calculation, const ScriptWaitCancel& cancel) {
  auto answer = std::make_shared<std::string>("ERROR");
  const bool ran = RunOnHostThread(
      [answer, calculation] {
        if (const auto env = hostEnvironment()) {
          *answer = cFMUtils::evaluateCalculation(calculation, *env);
        }
      },
      &cancel);
  return ran ? *answer : "ERROR";
}

bool isLoopback(const sockaddr_in& address) {
  return (ntohl(address.sin_addr.s_addr) >> 24) == 127;
}

}  // namespace

bool Server::trustsPeer(const Connection& connection) const {
  // A TLS connection of a server with an authority exists only once the peer's certificate
  // was verified against it.
  return isLoopback(connection.remoteAddress) ||
         (connection.ssl && !connection.certificates.authority.empty());
}

void Server::executeCommand(const fmx::Text& command, Connection& connection) {
  const std::string line = cFMUtils::StringFromFmxText(command);
  const std::size_t space = line.find(' ');
  const std::string word = fmtext::lowercasedForMatching(line.substr(0, space));
  const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);

  if (word == "quit") {
    connection.disconnect();
    return;
  }
  // Every other line but an empty one is answered, once: a peer may wait for each answer. An
  // EVAL without a space evaluates nothing, as "EVAL " does.
  if (line.empty()) return;

  const CommandInFlight inFlight;
  std::string answer = "ERROR";
  if ((word == "run" || word == "eval") && trustsPeer(connection)) {
    answer = word == "run" ? runScript(connection.fileName, rest, connection.id,
                                       connection.scriptWaitCancel())
                           : evaluate(rest, connection.scriptWaitCancel());
  }
  connection.sendData(textOf(answer), fmx::Text(), false, -1);
}

}  // namespace halyon
