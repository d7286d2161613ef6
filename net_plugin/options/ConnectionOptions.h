#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "net_plugin/encoding/DataEncoding.h"
#include "net_plugin/tls/cOpenSSL.h"

// The connectionOptions text of the calls that open something: "key=value" lines separated by
// carriage returns.
namespace halyon {

// Kept as plain integers in the option set, as connections and servers keep them.
enum ConnectionProtocol : int { kProtocolTcp = 0, kProtocolUdp = 1, kProtocolDicom = 2 };
enum UDPSocketType : int { kUdpUnicast = 0, kUdpMulticast = 1, kUdpBroadcast = 2 };

// What an options text can set. The caller fills in its own defaults first; the parser writes
// only the items whose keys occur.
struct ConnectionOptions {
  int protocol = kProtocolTcp;
  std::string dataHandler;
  std::string openHandler;
  std::string closeHandler;
  int encoding = kEncodingUtf8;
  int udpSocketType = kUdpUnicast;
  std::string multicastGroup;
  long timeout = 60;
  long idle = 600;
  // No key sets it; callers that need a connect time-out of their own put it here.
  long connectionTimeout = 60;
  bool waitForReply = true;
  bool enableSSL = false;
  int sslVersion = cOpenSSL::TLS;
  cOpenSSL::Certificates certificates;
  bool autoconvert = true;
  std::string localTerminator = "\r";
  int ttl = 60;
  std::string broadcastSubnet;
  std::string dataApiUser;
  std::string dataApiPassword;
  std::string dataApiLayout;
  // Why the parse stopped; left as it was when a line is not "key=value" at all.
  std::string errorText;
};

// Reads the options text (UTF-8) into `options`; true when every line was accepted. Handler
// options must name one of `scriptNames` exactly. The first bad line stops the parse: items of
// earlier lines stay written.
bool parseServerConnectionOptions(std::string_view text,
                                  const std::vector<std::string>& scriptNames,
                                  ConnectionOptions& options);

}  // namespace halyon
