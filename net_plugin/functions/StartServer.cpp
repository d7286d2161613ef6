/*
 * Implements the plug-in functions that start and stop a listening server. Hyon_StartServer checks
 * its parameters, then parses the options text over defaults it sets itself. On a server host it
 * hands the whole set to the server helper as one request. Elsewhere it starts a UDP or TCP server
 * in this process and returns the server's number. Hyon_StopServer takes the same two paths.
 * Failures are reported through reportError, and both functions still return kNoError to
 * FileMaker.
 */
#include <string>

#include "net_plugin/errors/ErrorTexts.h"
#include "net_plugin/functions/ExternalFunctions.h"
#include "net_plugin/functions/FunctionSupport.h"
#include "net_plugin/options/ConnectionOptions.h"
#include "net_plugin/options/TextHelpers.h"
#include "net_plugin/servermode/AllowList.h"
#include "net_plugin/servermode/HelperRequests.h"
#include "net_plugin/servermode/ServerHelperExchange.h"
#include "net_plugin/servermode/ServerHost.h"
#include "net_plugin/servers/Server.h"

namespace halyon {
namespace {

// The length is passed explicitly, so the conversion never looks for a terminating NUL in the
// UTF-8 bytes.
fmx::Text textOf(const std::string& utf8) {
  fmx::Text text;
  text.AssignWithLength(utf8.data(), static_cast<fmx::uint32>(utf8.size()), fmx::Text::kUtf8);
  return text;
}

// Copies every parsed option, with the caller's file and scripts, into one StartServerRequest for
// the helper. Only a code of zero or more is written as the number result. A negative code leaves
// the result as askServerHelper left it.
void startOnServerHelper(int port, const ConnectionOptions& options, const CallerScripts& caller,
                         const fmx::Text& terminator, bool terminatorGiven, fmx::Data& result,
                         const fmx::ExprEnv& env) {
  // Without the helper nothing is sent, so the request is never built.
  if (!helperAppInstalled()) {
    reportError(kErrServerHelperSilent, "Helper App is not installed!", result, env);
    return;
  }
  StartServerRequest request;
  request.fileName = caller.fileName;
  request.port = port;
  request.protocol = options.protocol;
  request.encoding = options.encoding;
  request.terminator = StringFromFmText(terminator);
  // Tells the helper to choose the encoding's default terminator itself when the caller gave none.
  request.defaultTerminator = !terminatorGiven;
  request.openHandler = options.openHandler;
  request.dataHandler = options.dataHandler;
  request.closeHandler = options.closeHandler;
  request.scripts = caller.scriptsText;
  request.dataApiUser = options.dataApiUser;
  request.dataApiPassword = options.dataApiPassword;
  request.dataApiLayout = options.dataApiLayout;
  request.timeout = options.timeout;
  request.enableSSL = options.enableSSL;
  request.certificatePem = options.certificates.certificate;
  request.privateKeyPem = options.certificates.key;
  request.authorityPem = options.certificates.authority;
  request.socketType = options.udpSocketType;
  request.multicastGroup = options.multicastGroup;
  int code = 0;
  askServerHelper(startServerRequest(request), code, result, env);
  if (code >= 0) setNumberResult(result, code);
}

}  // namespace

// Hyon_StartServer ( port ; connectionOptions ; [terminator] )
fmx::ErrorCode Hyon_StartServer(fmx::int16, const fmx::ExprEnv& env,
                                const fmx::DataVect& parameters, fmx::Data& result) {
  // Cleared first, so an earlier call's error never survives a successful start.
  clearLastError(result, env);
  // A refused call still returns kNoError; the refusal travels in the result and the last error.
  if (!isFunctionAllowed("Hyon_StartServer", env, result)) return fmx::kNoError;
  const CallerScripts caller = callerScripts(env);
  const fmx::uint32 count = parameters.Size();
  // Port and options are required, and the terminator is optional. One parameter or four are both
  // refused.
  if (count != 2 && count != 3) {
    reportError(kErrParameters, ERR_MSG_PARAM, result, env);
    return fmx::kNoError;
  }
  const int port = parameterPort(parameters, 0);
  ConnectionOptions options;
  // These defaults must be set before parsing, because the parser writes only the items whose keys
  // occur in the text.
  options.protocol = kProtocolTcp;
  options.encoding = kEncodingUtf8;
  options.udpSocketType = kUdpUnicast;
  options.enableSSL = false;
  options.timeout = 60;
  if (!parseServerConnectionOptions(parameterText(parameters, 1), caller.scriptNames, options)) {
    // A line without "=" leaves errorText empty, so the generic parameter message is used in that
    // case.
    reportError(kErrParameters, options.errorText.empty() ? ERR_MSG_PARAM : options.errorText,
                result, env);
    return fmx::kNoError;
  }
  fmx::Text terminator;
  if (count == 3) terminator = parameters.AtAsText(2);
  // An empty third parameter counts the same as a missing one.
  const bool terminatorGiven = terminator.GetSize() > 0;

  // On a server host nothing is started locally; the helper runs the server.
  if (is_on_server()) {
    startOnServerHelper(port, options, caller, terminator, terminatorGiven, result, env);
    return fmx::kNoError;
  }

  const fmx::Text fileName = textOf(caller.fileName);
  const fmx::Text scripts = textOf(caller.scriptsText);
  int id = 0;
  // Any protocol value other than UDP or DICOM starts a TCP server.
  switch (options.protocol) {
    case kProtocolUdp:
      id = start_server_udp(port, fileName, terminator, terminatorGiven,
                            textOf(options.dataHandler), textOf(options.openHandler),
                            textOf(options.closeHandler), options.encoding, scripts,
                            options.udpSocketType, options.multicastGroup);
      break;
    // A DICOM server can be started only through the helper path above.
    case kProtocolDicom:
      reportError(kErrServerOnly, ERR_MSG_FMS_ONLY, result, env);
      return fmx::kNoError;
    default:
      id = start_server_tcp(port, fileName, terminator, terminatorGiven,
                            textOf(options.dataHandler), textOf(options.openHandler),
                            textOf(options.closeHandler), options.encoding, scripts,
                            options.sslVersion, options.certificates, options.enableSSL);
      break;
  }
  // The start functions answer either a server number of zero or more, or a negative error code.
  // Two of those codes get their own message.
  if (id == kErrAddressInUse) {
    reportError(id, "Address already in use", result, env);
  } else if (id == kErrTlsHandshake) {
    // A certificate, key or authority that does not load says so.
    reportError(id, errMsgFromCode(id, ERR_MSG_SERVER_START), result, env);
  } else if (id < 0) {
    // Any other negative code gets the general start-failure message.
    reportError(id, ERR_MSG_SERVER_START, result, env);
  } else {
    setNumberResult(result, id);
  }
  return fmx::kNoError;
}

// Hyon_StopServer ( serverID )
fmx::ErrorCode Hyon_StopServer(fmx::int16, const fmx::ExprEnv& env,
                               const fmx::DataVect& parameters, fmx::Data& result) {
  clearLastError(result, env);
  if (!isFunctionAllowed("Hyon_StopServer", env, result)) return fmx::kNoError;
  if (parameters.Size() == 0) {
    reportError(kErrParameters, ERR_MSG_PARAM, result, env);
    return fmx::kNoError;
  }
  // On a server host the server number is passed to the helper unconverted, as text.
  if (is_on_server()) {
    int code = 0;
    std::string message;
    getResponseFromHelper(stopServerRequest(parameterText(parameters, 0)), code, message);
    // A negative code whose message is "No Error" still counts as success. This path answers the
    // text "0", while the local path answers the number 0.
    if (code < 0 && message != "No Error") {
      reportError(code, message, result, env);
    } else {
      setTextResult(result, "0");
    }
    return fmx::kNoError;
  }
  const long id = parameterNumber(parameters, 0);
  // Numbers outside 1 to INT32_MAX never reach stopServer. For example, 0 or 3000000000 are
  // reported as an invalid server number.
  const int code = id > 0 && id <= INT32_MAX ? stopServer(static_cast<int>(id)) : kErrInvalidServerId;
  if (code == kErrInvalidServerId) {
    reportError(code, ERR_MSG_SERVERID, result, env);
  } else if (code < 0) {
    reportError(code, ERR_MSG_SERVER_STOP, result, env);
  } else {
    setNumberResult(result, 0);
  }
  return fmx::kNoError;
}

}  // namespace halyon
