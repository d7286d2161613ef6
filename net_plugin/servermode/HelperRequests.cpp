/*
 * Builds the JSON objects handed to the server helper. Each builder starts from request(), an
 * object that holds only its "type", and adds that kind's members under the helper's key names,
 * such as "rAddr" and "pr".
 */
#include "net_plugin/servermode/HelperRequests.h"

namespace halyon {

namespace {

// Option numbers of StartServerRequest::protocol; any other value adds no protocol-specific
// members at all.
constexpr int kProtocolTCP = 0;
constexpr int kProtocolUDP = 1;
constexpr int kProtocolDICOM = 2;

// The UDP socket types that take a group; unicast, 0, sends none.
constexpr int kUdpMulticast = 1;
constexpr int kUdpBroadcast = 2;

nlohmann::json request(const char* type) {
  return nlohmann::json{{"type", type}};
}

}  // namespace

nlohmann::json hostSendRequest(const HostSendRequest& send) {
  nlohmann::json r = request("send");
  r["rAddr"] = send.host;
  r["port"] = send.port;
  r["pr"] = send.protocol;
  r["timeout"] = send.timeout;
  // The handler keys are always present, each holding an empty text.
  r["openhandler"] = "";
  r["datahandler"] = "";
  r["closehandler"] = "";
  r["term"] = send.terminator;
  r["encoding"] = send.encoding;
  r["data"] = send.data;
  return r;
}

nlohmann::json connectionSendRequest(long connectionId, const std::string& terminator, int encoding,
                                     const std::string& toSend) {
  nlohmann::json r = request("send");
  // Unlike disconnectRequest, the connection id goes as decimal text under "id": 42 becomes "42".
  r["id"] = std::to_string(connectionId);
  r["term"] = terminator;
  r["encoding"] = encoding;
  r["toSend"] = toSend;
  return r;
}

nlohmann::json udpSendRequest(const UdpSendRequest& send) {
  nlohmann::json r = request("send");
  r["host"] = send.host;
  r["port"] = send.port;
  r["protocol"] = "UDP";
  r["encoding"] = send.encoding;
  r["UDPOption"] = send.socketType;
  r["rawData"] = send.rawData;
  // The byte count of the already encoded data, so a rawData of 6 bytes sends a dataLen of 6
  // whatever the encoding.
  r["dataLen"] = send.rawData.size();
  r["timeout"] = send.timeout;
  // A unicast send leaves "multicast_group" out entirely rather than sending it empty.
  if (send.socketType == kUdpMulticast || send.socketType == kUdpBroadcast) {
    r["multicast_group"] = send.multicastGroup;
  }
  return r;
}

nlohmann::json connectRequest(const ConnectRequest& connect) {
  nlohmann::json r = request("connect");
  r["fileName"] = connect.fileName;
  r["rAddr"] = connect.host;
  r["port"] = connect.port;
  r["pr"] = connect.protocol;
  // "ct_out" carries the connect timeout and "ct_in" the idle time, both as decimal text: 30
  // becomes "30".
  r["ct_out"] = std::to_string(connect.timeout);
  r["ct_in"] = std::to_string(connect.idle);
  r["encoding"] = connect.encoding;
  r["terminator"] = connect.terminator;
  r["datahandler"] = connect.dataHandler;
  r["closehandler"] = connect.closeHandler;
  return r;
}

nlohmann::json disconnectRequest(long connectionId) {
  nlohmann::json r = request("disconnect");
  r["port"] = connectionId;
  return r;
}

nlohmann::json receiveRequest(int encoding, const std::string& terminator, long timeout) {
  nlohmann::json r = request("receive");
  r["encoding"] = encoding;
  r["terminator"] = terminator;
  r["timeout"] = timeout;
  return r;
}

nlohmann::json startServerRequest(const StartServerRequest& start) {
  nlohmann::json r = request("startServer");
  r["fileName"] = start.fileName;
  r["port"] = start.port;
  r["encoding"] = start.encoding;
  r["terminator"] = start.terminator;
  r["openhandler"] = start.openHandler;
  r["datahandler"] = start.dataHandler;
  r["closehandler"] = start.closeHandler;
  r["scripts"] = start.scripts;
  r["dataAPIUser"] = start.dataApiUser;
  r["dataAPIPassword"] = start.dataApiPassword;
  r["dataAPILayout"] = start.dataApiLayout;
  r["timeout"] = start.timeout;
  // TCP adds the TLS settings and UDP adds the socket type and group, while both add
  // default_terminator. DICOM adds only its protocol name.
  switch (start.protocol) {
    case kProtocolTCP:
      r["protocol"] = "TCP";
      r["default_terminator"] = start.defaultTerminator;
      r["enableSSL"] = start.enableSSL;
      r["certPem"] = start.certificatePem;
      r["privateKeyPem"] = start.privateKeyPem;
      r["CAPem"] = start.authorityPem;
      break;
    case kProtocolUDP:
      r["protocol"] = "UDP";
      r["UDPOption"] = start.socketType;
      r["default_terminator"] = start.defaultTerminator;
      r["multicast_group"] = start.multicastGroup;
      break;
    case kProtocolDICOM: r["protocol"] = "DICOM"; break;
    default: break;
  }
  return r;
}

nlohmann::json stopServerRequest(const std::string& serverId) {
  nlohmann::json r = request("stopServer");
  r["id"] = serverId;
  return r;
}

nlohmann::json getRequest(const std::string& what) {
  nlohmann::json r = request("get");
  r["what"] = what;
  return r;
}

nlohmann::json connectionStatusRequest(const std::string& serverId) {
  // Built on getRequest, so this is a "get" whose "what" is "connection-status", with the server
  // id added.
  nlohmann::json r = getRequest("connection-status");
  r["serverid"] = serverId;
  return r;
}

nlohmann::json setEncodingRequest(int encoding) {
  nlohmann::json r = request("set");
  r["what"] = "encoding";
  r["value"] = encoding;
  return r;
}

nlohmann::json setMaxConnectionsRequest(long maximum) {
  nlohmann::json r = request("set");
  r["what"] = "max-connections";
  // The maximum goes as decimal text, unlike setEncodingRequest's number: 100 becomes "100".
  r["value"] = std::to_string(maximum);
  return r;
}

}  // namespace halyon
