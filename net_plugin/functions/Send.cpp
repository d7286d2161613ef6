/*
 * Answers Hyon_Send in two forms, told apart by whether the first parameter is an IP address: a
 * send to a host, or a send on an open connection found by ID. The host form fills
 * ConnectionOptions with defaults that the options text may override. It then sends UDP itself,
 * passes TCP to the server helper on a server host, or runs sendOneShot elsewhere. The connection
 * form sorts its optional encoding and terminator parameters. It then sends through the helper on
 * a server host and through the connection itself elsewhere.
 */
#include <string>

#include "net_plugin/connections/Registry.h"
#include "net_plugin/errors/ErrorTexts.h"
#include "net_plugin/functions/ExternalFunctions.h"
#include "net_plugin/functions/FunctionSupport.h"
#include "net_plugin/functions/OneShotSend.h"
#include "net_plugin/functions/UdpParameters.h"
#include "net_plugin/options/ConnectionOptions.h"
#include "net_plugin/options/TextHelpers.h"
#include "net_plugin/options/Validators.h"
#include "net_plugin/servermode/AllowList.h"
#include "net_plugin/servermode/HelperRequests.h"
#include "net_plugin/servermode/ServerHost.h"

namespace halyon {
namespace {

// Hyon_Send ( host ; port ; connectionOptions ; [terminator ;] data )
void sendToHost(const fmx::ExprEnv& env, const fmx::DataVect& parameters, fmx::Data& result) {
  const fmx::uint32 count = parameters.Size();
  // Four parameters mean no terminator and five put it fourth; in both the data is the last
  // parameter.
  if (count != 4 && count != 5) {
    reportError(kErrParameters, ERR_MSG_PARAM, result, env);
    return;
  }
  const std::string host = parameterText(parameters, 0);
  const int port = parameterPort(parameters, 1);
  const fmx::Text& data = parameters.AtAsText(count - 1);
  fmx::Text terminator;
  if (count == 5) terminator = parameters.AtAsText(3);
  // An empty terminator counts as none given, so sendOneShot falls back to the encoding's default
  // terminator.
  const bool terminatorGiven = terminator.GetSize() > 0;

  // These defaults stand unless the options text overrides them.
  ConnectionOptions options;
  options.protocol = kProtocolTcp;
  options.encoding = kEncodingUtf8;
  options.udpSocketType = kUdpUnicast;
  options.timeout = 60;
  options.connectionTimeout = 60;
  options.ttl = 60;
  options.autoconvert = true;
  options.waitForReply = true;
  options.enableSSL = false;
  options.localTerminator = "\r";
  if (!parseServerConnectionOptions(parameterText(parameters, 2), {}, options)) {
    // A parse failure reports the parser's own text when it set one.
    reportError(kErrParameters, options.errorText.empty() ? ERR_MSG_PARAM : options.errorText,
                result, env);
    return;
  }

  // UDP is handled here on any host, before the server-host test.
  if (options.protocol == kProtocolUdp) {
    UdpParameters udp;
    udp.host = host;
    udp.port = port;
    udp.encoding = options.encoding;
    udp.terminator = terminator;
    udp.autoconvert = options.autoconvert;
    udp.localTerminator.Assign(options.localTerminator.c_str());
    udp.timeout = options.timeout;
    udp.socketType = options.udpSocketType;
    udp.multicastGroup = options.multicastGroup;
    udp.broadcastSubnet = options.broadcastSubnet;
    udp.ttl = options.ttl;
    processUDPParameters(udp, data, result, env);
    return;
  }

  // On a server host the TCP send goes to the server helper, and its exchange leaves the result.
  if (is_on_server()) {
    HostSendRequest request;
    request.host = host;
    request.port = port;
    request.protocol = options.protocol;
    request.timeout = options.timeout;
    request.terminator = StringFromFmText(terminator);
    request.encoding = options.encoding;
    request.data = StringFromFmText(data);
    int code = 0;
    askServerHelper(hostSendRequest(request), code, result, env);
    return;
  }
  sendOneShot(host, port, options, terminator, terminatorGiven, data, result, env);
}

// Hyon_Send ( connectionID ; [encoding ;] [terminator ;] data )
void sendOnConnection(const fmx::ExprEnv& env, const fmx::DataVect& parameters,
                      fmx::Data& result) {
  const fmx::uint32 count = parameters.Size();
  long id = 0;
  // The ID is the leading integer of the text, so "12abc" counts as 12, and text that does not
  // start with a number is refused.
  if (!leadingInteger(parameterText(parameters, 0), id)) {
    reportError(kErrParameters, "First parameter must be a connection id or a valid IP address",
                result, env);
    return;
  }
  if (id <= 0) {
    reportError(kErrParameters, "Connection id must be a positive integer", result, env);
    return;
  }
  int encoding = -1;
  fmx::Text terminator;
  bool terminatorGiven = false;
  if (count >= 3) {
    // With three or more parameters the second is an encoding (is_encoding fills it) or else a
    // terminator; a value that is neither is ignored.
    if (!is_encoding(parameters.At(1), encoding) && can_be_terminator(parameters.At(1))) {
      terminator = parameters.AtAsText(1);
      terminatorGiven = true;
    }
  }
  // With four or more, the third may be a terminator and replaces one taken from the second.
  if (count >= 4 && can_be_terminator(parameters.At(2))) {
    terminator = parameters.AtAsText(2);
    terminatorGiven = true;
  }
  const fmx::Text& data = parameters.AtAsText(count - 1);

  if (is_on_server()) {
    int code = 0;
    askServerHelper(connectionSendRequest(id, StringFromFmText(terminator), encoding,
                                          StringFromFmText(data)),
                    code, result, env);
    return;
  }
  // An ID beyond int finds nothing rather than wrapping to another connection.
  const auto connection = id > INT32_MAX ? nullptr : findConnection(static_cast<int>(id));
  if (!connection) {
    reportError(kErrNotConnected, ERR_MSG_CONNID, result, env);
    return;
  }
  // A connection that is still listed but not ready is refused before anything is sent.
  if (!connection->isReady()) {
    reportError(kErrNotConnected, ERR_MSG_CLOSED, result, env);
    return;
  }
  const long sent = connection->sendData(data, terminator, terminatorGiven, encoding);
  // A peer that did not take the data in time has cost the connection: worth a last error,
  // while the result stays what the send answered.
  if (sent == kErrSendTimedOut) reportError(kErrSendTimedOut, ERR_MSG_SEND_TIMEOUT, result, env);
  // The result is the send's answer as text, negative codes included.
  setTextResult(result, std::to_string(sent));
}

}  // namespace

fmx::ErrorCode Hyon_Send(fmx::int16, const fmx::ExprEnv& env,
                         const fmx::DataVect& parameters, fmx::Data& result) {
  clearLastError(result, env);
  if (!isFunctionAllowed("Hyon_Send", env, result)) return fmx::kNoError;
  // With no parameters there is nothing to tell the two forms apart by.
  if (parameters.Size() == 0) {
    reportError(kErrParameters, ERR_MSG_PARAM, result, env);
    return fmx::kNoError;
  }
  // Both forms share the handler: the first parameter tells them apart.
  if (IsIPaddress(parameterText(parameters, 0))) {
    sendToHost(env, parameters, result);
  } else {
    // Anything that is not an IP address, a malformed ID included, takes the connection form,
    // which checks it.
    sendOnConnection(env, parameters, result);
  }
  return fmx::kNoError;
}

}  // namespace halyon
