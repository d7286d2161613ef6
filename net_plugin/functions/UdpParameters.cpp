/*
 * Turns the text of one Hyon_Send call into datagram bytes in the chosen encoding, then sends it.
 * On a server host the bytes go to the helper. Elsewhere they go straight to the host, the
 * multicast group or the broadcast subnet.
 */
#include "net_plugin/functions/UdpParameters.h"

#include "net_plugin/encoding/Conversions.h"
#include "net_plugin/encoding/DataEncoding.h"
#include "net_plugin/errors/ErrorTexts.h"
#include "net_plugin/functions/FunctionSupport.h"
#include "net_plugin/options/ConnectionOptions.h"
#include "net_plugin/options/TextHelpers.h"
#include "net_plugin/servermode/HelperRequests.h"
#include "net_plugin/servermode/ServerHost.h"
#include "net_plugin/udp/UdpSend.h"

namespace halyon {

void processUDPParameters(const UdpParameters& udp, const fmx::Text& data, fmx::Data& result,
                          const fmx::ExprEnv& environment) {
  fmx::Text terminator = udp.terminator;
  // An empty terminator is replaced by the encoding's default before it is used.
  if (terminator.GetSize() == 0) terminator.Assign(getDefaultTerminator(udp.encoding).c_str());

  fmx::Text message = data;
  // Local terminators are converted before the terminator is appended, so the appended one is
  // never converted again. With local "\r" and terminator "\r\n", "a\rb" becomes "a\r\nb\r\n".
  if (udp.autoconvert) FindandReplace(message, udp.localTerminator, terminator);
  message.AppendText(terminator);

  // The check covers the appended terminator as well, so in hex mode the terminator must be hex
  // digits too.
  if (udp.encoding == kEncodingHex && !IsHexString(message)) {
    reportError(kErrBadHex, ERR_MSG_HEX, result, environment);
    return;
  }
  std::string bytes;
  if (const ConversionError error = Text2Binary(message, udp.encoding, bytes);
      error != ConversionError::kNone) {
    reportError(kErrParameters, conversionErrorText(error), result, environment);
    return;
  }

  if (is_on_server()) {
    // The helper request carries no TTL, broadcast subnet or probe address.
    UdpSendRequest request;
    request.host = udp.host;
    request.port = udp.port;
    request.encoding = udp.encoding;
    request.socketType = udp.socketType;
    request.rawData = bytes;
    request.timeout = udp.timeout;
    request.multicastGroup = udp.multicastGroup;
    int code = 0;
    askServerHelper(udpSendRequest(request), code, result, environment);
    return;
  }

  // The socket type alone picks the destination; for multicast and broadcast, host is not used.
  const std::string& destination = udp.socketType == kUdpMulticast   ? udp.multicastGroup
                                   : udp.socketType == kUdpBroadcast ? udp.broadcastSubnet
                                                                     : udp.host;
  sendUDPPacket(udp.socketType, destination, udp.port, bytes.data(), bytes.size(), udp.ttl, result,
                environment, udp.localAddressProbe);
}

}  // namespace halyon
