#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace halyon {

// The requests the plug-in hands to the server helper, one builder per kind. Texts become JSON
// strings and numbers JSON numbers, except where a member is noted as decimal text. Protocols,
// encodings and UDP socket types are their option numbers (TCP 0, UDP 1, DICOM 2; UTF-16 0 to
// UTF-16LE 5; unicast 0, multicast 1, broadcast 2).

// "send" of a message to a host over TCP (or DICOM); the handlers are always empty.
struct HostSendRequest {
  std::string host;
  int port = 0;
  int protocol = 0;
  long timeout = 0;
  std::string terminator;
  int encoding = 0;
  std::string data;
};
nlohmann::json hostSendRequest(const HostSendRequest& send);

// "send" on an open connection; the id as decimal text, encoding -1 for the connection's.
nlohmann::json connectionSendRequest(long connectionId, const std::string& terminator, int encoding,
                                     const std::string& toSend);

// "send" of one UDP datagram; the group goes with multicast and broadcast only.
struct UdpSendRequest {
  std::string host;
  int port = 0;
  int encoding = 0;
  int socketType = 0;
  // The encoded bytes.
  std::string rawData;
  long timeout = 0;
  std::string multicastGroup;
};
nlohmann::json udpSendRequest(const UdpSendRequest& send);

// "connect"; timeout and idle time as decimal text.
struct ConnectRequest {
  std::string fileName;
  std::string host;
  int port = 0;
  int protocol = 0;
  long timeout = 0;
  long idle = 0;
  int encoding = 0;
  std::string terminator;
  std::string dataHandler;
  std::string closeHandler;
};
nlohmann::json connectRequest(const ConnectRequest& connect);

// "disconnect"; the helper reads the connection id from "port".
nlohmann::json disconnectRequest(long connectionId);

// "receive".
nlohmann::json receiveRequest(int encoding, const std::string& terminator, long timeout);

// "startServer"; the members after the common ones depend on the protocol.
struct StartServerRequest {
  std::string fileName;
  int port = 0;
  int protocol = 0;
  int encoding = 0;
  std::string terminator;
  bool defaultTerminator = false;
  std::string openHandler;
  std::string dataHandler;
  std::string closeHandler;
  // The file's script names, separated by carriage returns.
  std::string scripts;
  std::string dataApiUser;
  std::string dataApiPassword;
  std::string dataApiLayout;
  long timeout = 0;
  // TCP.
  bool enableSSL = false;
  std::string certificatePem;
  std::string privateKeyPem;
  std::string authorityPem;
  // UDP.
  int socketType = 0;
  std::string multicastGroup;
};
nlohmann::json startServerRequest(const StartServerRequest& start);

// "stopServer" with the id as the caller gave it.
nlohmann::json stopServerRequest(const std::string& serverId);

// "get" of a selector ("status", or a per-connection value such as "remote-port").
nlohmann::json getRequest(const std::string& what);
// "get" of a server's connections; the id as the caller gave it.
nlohmann::json connectionStatusRequest(const std::string& serverId);

// "set" of the encoding (a number) and of the maximum number of connections (decimal text).
nlohmann::json setEncodingRequest(int encoding);
nlohmann::json setMaxConnectionsRequest(long maximum);

}  // namespace halyon
