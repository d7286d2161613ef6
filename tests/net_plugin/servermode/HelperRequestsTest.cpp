/*
 * Checks the exact JSON text that each request builder produces for the server helper. Each
 * builder returns an nlohmann::json, whose dump() without indentation is compact and lists object
 * keys in sorted order, since its default object type is a std::map. The cases fix which members
 * each kind of request carries, their key names, and whether each value is written as a number or
 * as a string. A second test checks that texts are escaped only where JSON requires it and survive
 * a round trip through parse.
 */
#include <string>

#include <gtest/gtest.h>

#include "net_plugin/servermode/HelperRequests.h"

namespace halyon {
namespace {

// The helper reads the requests as written here: compact, members in name order, numbers and
// texts as each member needs.
TEST(HelperRequests, EveryKindIsWrittenExactly) {
  // Every field is filled, and the udp and dicom copies change only the protocol and the UDP
  // fields, so the cases show which fields each protocol leaves out.
  StartServerRequest tcp{.fileName = "Invoices",
                         .port = 7000,
                         .protocol = 0,
                         .encoding = 1,
                         .terminator = "\r\n",
                         .defaultTerminator = true,
                         .openHandler = "Open",
                         .dataHandler = "Data",
                         .closeHandler = "Close",
                         .scripts = "Open\rData\rClose",
                         .dataApiUser = "api",
                         .dataApiPassword = "secret",
                         .dataApiLayout = "Layout",
                         .timeout = 60,
                         .enableSSL = true,
                         .certificatePem = "CERT",
                         .privateKeyPem = "KEY",
                         .authorityPem = "CA",
                         .socketType = 0,
                         .multicastGroup = ""};
  StartServerRequest udp = tcp;
  udp.protocol = 1;
  udp.socketType = 1;
  udp.multicastGroup = "239.1.2.3";
  StartServerRequest dicom = tcp;
  dicom.protocol = 2;
  // These members fall together in sorted key order in all three server requests: after "CAPem"
  // and "certPem" for TCP, after "UDPOption" for UDP, and first of all for DICOM.
  const std::string common =
      R"("closehandler":"Close","dataAPILayout":"Layout","dataAPIPassword":"secret",)"
      R"("dataAPIUser":"api","datahandler":"Data",)";

  // Points the cases fix. Connection and server ids such as 12 are written as strings, and "3 "
  // keeps its blank. Unicast leaves out multicast_group even when one is set, while multicast and
  // broadcast write it even when empty. dataLen is the byte count of rawData: 7 for "Hello\r\n".
  // connect writes idle and timeout as the strings ct_in and ct_out. Only TCP servers carry SSL
  // and PEM members. DICOM has no default_terminator. Encoding is set as a number, the maximum of
  // connections as a string.
  const struct {
    const char* label;
    nlohmann::json request;
    std::string text;
  } cases[] = {
      {"send to a host",
       hostSendRequest({.host = "10.0.0.5",
                        .port = 7000,
                        .protocol = 0,
                        .timeout = 60,
                        .terminator = "|",
                        .encoding = 1,
                        .data = "PING\r"}),
       R"({"closehandler":"","data":"PING\r","datahandler":"","encoding":1,"openhandler":"",)"
       R"("port":7000,"pr":0,"rAddr":"10.0.0.5","term":"|","timeout":60,"type":"send"})"},
      {"send on a connection", connectionSendRequest(12, "", -1, "HELLO"),
       R"({"encoding":-1,"id":"12","term":"","toSend":"HELLO","type":"send"})"},
      {"UDP unicast",
       udpSendRequest({.host = "127.0.0.1",
                       .port = 9000,
                       .encoding = 2,
                       .socketType = 0,
                       .rawData = "Hello\r\n",
                       .timeout = 60,
                       .multicastGroup = "239.1.2.3"}),
       R"({"UDPOption":0,"dataLen":7,"encoding":2,"host":"127.0.0.1","port":9000,)"
       R"("protocol":"UDP","rawData":"Hello\r\n","timeout":60,"type":"send"})"},
      {"UDP multicast",
       udpSendRequest({.host = "",
                       .port = 9000,
                       .encoding = 1,
                       .socketType = 1,
                       .rawData = "A",
                       .timeout = 5,
                       .multicastGroup = "239.1.2.3"}),
       R"({"UDPOption":1,"dataLen":1,"encoding":1,"host":"","multicast_group":"239.1.2.3",)"
       R"("port":9000,"protocol":"UDP","rawData":"A","timeout":5,"type":"send"})"},
      {"UDP broadcast",
       udpSendRequest({.host = "",
                       .port = 9000,
                       .encoding = 1,
                       .socketType = 2,
                       .rawData = "",
                       .timeout = 5,
                       .multicastGroup = ""}),
       R"({"UDPOption":2,"dataLen":0,"encoding":1,"host":"","multicast_group":"",)"
       R"("port":9000,"protocol":"UDP","rawData":"","timeout":5,"type":"send"})"},
      {"connect",
       connectRequest({.fileName = "Invoices",
                       .host = "peer.example",
                       .port = 443,
                       .protocol = 0,
                       .timeout = 30,
                       .idle = 600,
                       .encoding = 3,
                       .terminator = "\r\n",
                       .dataHandler = "Data",
                       .closeHandler = ""}),
       R"({"closehandler":"","ct_in":"600","ct_out":"30","datahandler":"Data","encoding":3,)"
       R"("fileName":"Invoices","port":443,"pr":0,"rAddr":"peer.example",)"
       R"("terminator":"\r\n","type":"connect"})"},
      {"disconnect", disconnectRequest(4), R"({"port":4,"type":"disconnect"})"},
      {"receive", receiveRequest(-1, "|", 5),
       R"({"encoding":-1,"terminator":"|","timeout":5,"type":"receive"})"},
      {"start a TCP server", startServerRequest(tcp),
       R"({"CAPem":"CA","certPem":"CERT",)" + common +
           R"("default_terminator":true,"enableSSL":true,"encoding":1,"fileName":"Invoices",)"
           R"("openhandler":"Open","port":7000,"privateKeyPem":"KEY","protocol":"TCP",)"
           R"("scripts":"Open\rData\rClose","terminator":"\r\n","timeout":60,)"
           R"("type":"startServer"})"},
      {"start a UDP server", startServerRequest(udp),
       R"({"UDPOption":1,)" + common +
           R"("default_terminator":true,"encoding":1,"fileName":"Invoices",)"
           R"("multicast_group":"239.1.2.3","openhandler":"Open","port":7000,)"
           R"("protocol":"UDP","scripts":"Open\rData\rClose","terminator":"\r\n",)"
           R"("timeout":60,"type":"startServer"})"},
      {"start a DICOM server", startServerRequest(dicom),
       "{" + common +
           R"("encoding":1,"fileName":"Invoices","openhandler":"Open","port":7000,)"
           R"("protocol":"DICOM","scripts":"Open\rData\rClose","terminator":"\r\n",)"
           R"("timeout":60,"type":"startServer"})"},
      {"stop a server", stopServerRequest("3 "), R"({"id":"3 ","type":"stopServer"})"},
      {"helper status", getRequest("status"), R"({"type":"get","what":"status"})"},
      {"a connection's value", getRequest("remote-port"), R"({"type":"get","what":"remote-port"})"},
      {"connection status", connectionStatusRequest("2"),
       R"({"serverid":"2","type":"get","what":"connection-status"})"},
      {"set the encoding", setEncodingRequest(4), R"({"type":"set","value":4,"what":"encoding"})"},
      {"set the maximum of connections", setMaxConnectionsRequest(5),
       R"({"type":"set","value":"5","what":"max-connections"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The whole text is compared, so any change of key order, spacing or value type fails the
    // case.
    EXPECT_EQ(c.request.dump(), c.text);
  }
}

TEST(HelperRequests, TextsKeepEveryCharacter) {
  const nlohmann::json request =
      connectionSendRequest(1, "\"", 1, "Zürich \xF0\x9F\x98\x80 \\ \x01 \xE2\x80\xA8");
  // The quote, the backslash and the control byte 0x01 are escaped, while the multi-byte UTF-8
  // sequences pass through unchanged as raw bytes.
  EXPECT_EQ(request.dump(),
            "{\"encoding\":1,\"id\":\"1\",\"term\":\"\\\"\",\"toSend\":\"Zürich \xF0\x9F\x98\x80 "
            "\\\\ \\u0001 \xE2\x80\xA8\",\"type\":\"send\"}");
  // Parsing the dumped text gives back the same string, so nothing in toSend was lost or altered.
  EXPECT_EQ(nlohmann::json::parse(request.dump())["toSend"], request["toSend"]);
}

}  // namespace
}  // namespace halyon
