/*
 * Answers Hyon_Get: the selector, lowercased so that "Local-Port" and "local-port" answer alike,
 * picks a value of the plugin, a connection or a server, and that value becomes the result. Three
 * selectors read the last error or the documentation state and return before anything else. Every
 * other call first resets the last error to success, and eight of the selectors also consult the
 * allow list. On a server host most selectors go to the server helper as requests whose reply is
 * read. Elsewhere the ID in the second parameter is looked up first among connections, then among
 * servers, and the matching helper picks the field.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "fm_support/LastError.h"
#include "net_plugin/connections/Registry.h"
#include "net_plugin/encoding/DataEncoding.h"
#include "net_plugin/errors/ErrorTexts.h"
#include "net_plugin/functions/ExternalFunctions.h"
#include "net_plugin/functions/FunctionSupport.h"
#include "net_plugin/options/TextHelpers.h"
#include "net_plugin/registration/InlineDocumentation.h"
#include "net_plugin/servermode/AllowList.h"
#include "net_plugin/servermode/HelperRequests.h"
#include "net_plugin/servermode/ServerHost.h"
#include "net_plugin/servers/Server.h"

namespace halyon {
namespace {

constexpr std::size_t kHostNameBytes = 80;

// Every IPv4 address of this host, each followed by one space.
bool localAddresses(std::string& addresses) {
  // The buffer is one byte longer than the limit passed to gethostname and starts zeroed, so the
  // name stays terminated even when a long host name is cut at the limit.
  char name[kHostNameBytes + 1] = {};
  if (::gethostname(name, kHostNameBytes) != 0) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // Asks only for IPv4 stream entries, so each ai_addr can be read as a sockaddr_in below; a
  // failed lookup turns the whole selector into an error rather than an empty list.
  if (::getaddrinfo(name, nullptr, &hints, &found) != 0) return false;
  // Frees the lookup's list on every way out, loop included.
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, ::freeaddrinfo);
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    char dotted[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
    // An entry that cannot be written in dotted form is skipped, so the text can end up empty
    // while the function still returns true.
    if (::inet_ntop(AF_INET, &address->sin_addr, dotted, sizeof dotted) == nullptr) continue;
    addresses += dotted;
    addresses += ' ';
  }
  return true;
}

// Maps the stored protocol number to its name; a number outside the three gives empty text, not an
// error.
const char* protocolName(int protocol) {
  switch (protocol) {
    case 0: return "TCP";
    case 1: return "UDP";
    case 2: return "DICOM";
    default: return "";
  }
}

void setEncodingName(int encoding, fmx::Data& result, const fmx::ExprEnv& env) {
  fmx::Text name;
  // An encoding number with no name is reported as a parameter error, which leaves "?" as the
  // result.
  if (!GetEncodingName(encoding, name)) {
    reportError(kErrParameters, "Invalid encoding", result, env);
    return;
  }
  result.SetAsText(name, result.GetLocale());
}

// Answers a selector for a connection found by ID; its addresses hold ports in network byte order,
// hence ntohs, and a selector not listed here is a parameter error.
void getOfConnection(const std::string& selector, const Connection& connection, fmx::Data& result,
                     const fmx::ExprEnv& env) {
  if (selector == "local-port") {
    setNumberResult(result, ntohs(connection.localAddress.sin_port));
  } else if (selector == "remote-ip") {
    char dotted[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &connection.remoteAddress.sin_addr, dotted, sizeof dotted);
    setTextResult(result, dotted);
  } else if (selector == "remote-port") {
    setNumberResult(result, ntohs(connection.remoteAddress.sin_port));
  } else if (selector == "encoding") {
    setEncodingName(connection.encoding, result, env);
  } else if (selector == "protocol") {
    setTextResult(result, protocolName(connection.protocol));
  } else if (selector == "open-connections") {
    setNumberResult(result, kErrInvalidServerId);
  } else {
    reportError(kErrParameters, ERR_MSG_PARAM, result, env);
  }
}

// The server counterpart: its port is kept as a plain number and goes out unconverted, and only a
// server answers max-connections.
void getOfServer(const std::string& selector, const Server& server, fmx::Data& result,
                 const fmx::ExprEnv& env) {
  if (selector == "local-port") {
    setNumberResult(result, server.port);
  } else if (selector == "remote-ip") {
    reportError(kErrNotConnected, ERR_MSG_NOTONLIST, result, env);
  } else if (selector == "remote-port") {
    reportError(kErrAddressInUse, ERR_MSG_SOCKET, result, env);
  } else if (selector == "encoding") {
    setEncodingName(server.encoding, result, env);
  } else if (selector == "protocol") {
    setTextResult(result, protocolName(server.protocol));
  } else if (selector == "open-connections") {
    setNumberResult(result, server.countConn());
  } else if (selector == "max-connections") {
    setNumberResult(result, server.maxConnections);
  } else {
    reportError(kErrParameters, ERR_MSG_PARAM, result, env);
  }
}

// On a server host the helper answers, in the reply member named like the selector.
void getFromServerHelper(const std::string& selector, fmx::Data& result,
                         const fmx::ExprEnv& env) {
  int code = 0;
  const nlohmann::json reply = askServerHelper(getRequest(selector), code, result, env);
  if (code < 0) return;
  // A reply without the member, or one that is not an object at all, has still succeeded, so the
  // exchange's code becomes the result instead.
  if (!reply.is_object() || !reply.contains(selector)) {
    setNumberResult(result, code);
    return;
  }
  const nlohmann::json& value = reply[selector];
  // Only protocol stays text; a value that is not a string is given as its JSON text rather than
  // dropped.
  if (selector == "protocol") {
    setTextResult(result, value.is_string() ? value.get<std::string>() : value.dump());
    return;
  }
  long number = 0;
  // Every other selector becomes a whole number: an integer as it is, a string by its leading
  // integer (so "8080 tcp" gives 8080), and any other JSON type 0.
  if (value.is_number_integer()) {
    number = value.get<long>();
  } else if (value.is_string()) {
    leadingInteger(value.get<std::string>(), number);
  }
  setNumberResult(result, number);
}

// Names the selectors that consult the allow list before answering; selectors not named here, such
// as open-connections or max-connections, are answered without it.
bool checksAllowList(const std::string& selector) {
  for (const char* listed : {"frontmost", "local-ip", "helper-status", "connection-status",
                             "local-port", "remote-ip", "remote-port", "encoding"}) {
    if (selector == listed) return true;
  }
  return false;
}

}  // namespace

// Hyon_Get ( selector ; [connectionOrServerID] )
fmx::ErrorCode Hyon_Get(fmx::int16, const fmx::ExprEnv& env, const fmx::DataVect& parameters,
                        fmx::Data& result) {
  fmx::Text lowered;
  // With no parameters the selector is empty text and matches none of the names below.
  if (parameters.Size() > 0) lowered = parameters.AtAsText(0);
  lowered.Lowercase();
  const std::string selector = StringFromFmText(lowered);

  // These three report without touching the last error.
  if (selector == "lasterror") {
    fm_support::getLastErrorCode(env, result);
    return fmx::kNoError;
  }
  if (selector == "lasterrormessage") {
    fm_support::getLastErrorMessage(env, result);
    return fmx::kNoError;
  }
  if (selector == "inlinedocumentation") {
    setTextResult(result, getHumanReadableState());
    return fmx::kNoError;
  }

  // A selector without a value of its own answers "No error".
  fm_support::setLastError(0, ERR_MSG_OK, result, env, true, true);
  // A refused call returns with whatever result and last error the allow-list check left.
  if (checksAllowList(selector) && !isFunctionAllowed("Hyon_Get", env, result)) {
    return fmx::kNoError;
  }
  const bool onServer = is_on_server();
  if (selector == "frontmost") {
    setNumberResult(result, 0);
  } else if (selector == "local-ip") {
    std::string addresses;
    if (localAddresses(addresses)) {
      setTextResult(result, addresses);
    } else {
      reportError(kErrAddressInUse, ERR_MSG_SOCKET, result, env);
    }
  } else if (selector == "open-connections" && parameters.Size() < 2) {
    setNumberResult(result, countConns());
  } else if (onServer && selector == "helper-status") {
    // The exchange's code is itself the answer; a negative code has already been recorded by
    // askServerHelper, and the result is left as that call set it.
    int code = 0;
    askServerHelper(getRequest("status"), code, result, env);
    if (code >= 0) setNumberResult(result, code);
  } else if (onServer && selector == "connection-status") {
    int code = 0;
    // A missing second parameter sends an empty server ID.
    const std::string serverId = parameters.Size() > 1 ? parameterText(parameters, 1) : "";
    askServerHelper(connectionStatusRequest(serverId), code, result, env);
    if (code >= 0) setNumberResult(result, code);
  } else if (onServer) {
    getFromServerHelper(selector, result, env);
  } else if (parameters.Size() < 2) {
    reportError(kErrServerOnly, ERR_MSG_FMS_ONLY, result, env);
  } else {
    const long id = parameterNumber(parameters, 1);
    // An ID that is not positive or does not fit in int becomes 0, which looks nothing up and ends
    // as an unknown ID; 3000000000, for example, gives 0 rather than a wrapped key.
    const int key = id > 0 && id <= INT32_MAX ? static_cast<int>(id) : 0;
    // Connections are searched first, so an ID held by both a connection and a server answers for
    // the connection.
    if (const auto connection = key > 0 ? findConnection(key) : nullptr) {
      getOfConnection(selector, *connection, result, env);
    } else if (const auto server = key > 0 ? findServer(key) : nullptr) {
      getOfServer(selector, *server, result, env);
    } else {
      reportError(kErrParameters, "Unknown connection or server ID", result, env);
    }
  }
  return fmx::kNoError;
}

}  // namespace halyon
