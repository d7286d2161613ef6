/*
 * Hyon_Connect checks the parameter count, fills default options and overrides them from the
 * options text. On a server host it sends a connect request to the server helper and answers with
 * the helper's code. Otherwise it opens a Connection itself, starts its receive thread and
 * registers it, answering with the connection id. Every failure is reported through the last
 * error.
 */
#include <algorithm>
#include <memory>
#include <string>

#include "net_plugin/connections/Connection.h"
#include "net_plugin/connections/Registry.h"
#include "net_plugin/encoding/DataEncoding.h"
#include "net_plugin/errors/ErrorTexts.h"
#include "net_plugin/functions/ExternalFunctions.h"
#include "net_plugin/functions/FunctionSupport.h"
#include "net_plugin/options/ConnectionOptions.h"
#include "net_plugin/options/TextHelpers.h"
#include "net_plugin/servermode/AllowList.h"
#include "net_plugin/servermode/HelperRequests.h"
#include "net_plugin/servermode/ServerHost.h"

namespace halyon {
namespace {

// Passes the byte length explicitly, so the whole UTF-8 string is assigned.
fmx::Text textOf(const std::string& utf8) {
  fmx::Text text;
  text.AssignWithLength(utf8.data(), static_cast<fmx::uint32>(utf8.size()), fmx::Text::kUtf8);
  return text;
}

// Keeps seconds between -1 and 1,000,000 before narrowing to int: 5,000,000 becomes 1,000,000 and
// -7 becomes -1.
int clampedSeconds(long seconds) {
  return static_cast<int>(std::clamp<long>(seconds, -1, 1'000'000));
}

}  // namespace

// Hyon_Connect ( host ; port ; connectionOptions ; [terminator] )
fmx::ErrorCode Hyon_Connect(fmx::int16, const fmx::ExprEnv& env, const fmx::DataVect& parameters,
                            fmx::Data& result) {
  // Cleared first so that a successful call leaves no stale error behind.
  clearLastError(result, env);
  if (!isFunctionAllowed("Hyon_Connect", env, result)) return fmx::kNoError;
  const fmx::uint32 count = parameters.Size();
  if (count != 3 && count != 4) {
    reportError(kErrParameters, ERR_MSG_PARAM, result, env);
    return fmx::kNoError;
  }
  const CallerScripts caller = callerScripts(env);
  const std::string host = parameterText(parameters, 0);
  const int port = parameterPort(parameters, 1);

  // These are the values the options text starts from; parseServerConnectionOptions receives them
  // in `options`.
  ConnectionOptions options;
  options.protocol = kProtocolTcp;
  options.encoding = kEncodingUtf8;
  options.timeout = 60;
  options.idle = 600;
  options.enableSSL = false;
  if (!parseServerConnectionOptions(parameterText(parameters, 2), caller.scriptNames, options)) {
    // The parser's own explanation is preferred when it gave one.
    reportError(kErrParameters, options.errorText.empty() ? ERR_MSG_PARAM : options.errorText,
                result, env);
    return fmx::kNoError;
  }

  fmx::Text terminator;
  if (count == 4) terminator = parameters.AtAsText(3);
  // An empty fourth parameter counts as no terminator, the same as passing three parameters.
  const bool terminatorGiven = terminator.GetSize() > 0;

  if (is_on_server()) {
    ConnectRequest request;
    request.fileName = caller.fileName;
    request.host = host;
    request.port = port;
    request.protocol = options.protocol;
    request.timeout = options.timeout;
    request.idle = options.idle;
    request.encoding = options.encoding;
    // On a server host the default is resolved here, so a Hex connection sends the helper "0D0A"
    // rather than nothing.
    request.terminator =
        terminatorGiven ? StringFromFmText(terminator) : getDefaultTerminator(options.encoding);
    request.dataHandler = options.dataHandler;
    request.closeHandler = options.closeHandler;
    int code = 0;
    askServerHelper(connectRequest(request), code, result, env);
    // A negative code has already been reported by askServerHelper, so only codes of 0 or more
    // become the result.
    if (code >= 0) setNumberResult(result, code);
    return fmx::kNoError;
  }

  auto connection =
      std::make_shared<Connection>(options.sslVersion, options.certificates, options.enableSSL);
  const int id = connection->connectTo(
      host, port, options.protocol, options.encoding, terminator, terminatorGiven,
      clampedSeconds(options.timeout), clampedSeconds(options.idle), textOf(caller.fileName),
      textOf(options.dataHandler), textOf(options.closeHandler));
  // A negative id is the connect failure's own code. If only the receive thread fails to start,
  // the id is positive and kErrConnectionRefused is reported instead. Either way the connection is
  // closed and never registered.
  if (id < 0 || !connection->StartRecvThread()) {
    connection->close();
    reportError(id < 0 ? id : kErrConnectionRefused, ERR_MSG_CONNECT, result, env);
    return fmx::kNoError;
  }
  // Registered only after its receive thread runs, so the registry never holds a connection that
  // cannot receive.
  addConnection(connection);
  setNumberResult(result, id);
  return fmx::kNoError;
}

}  // namespace halyon
