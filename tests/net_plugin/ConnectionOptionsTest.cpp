/*
 * Tests parseServerConnectionOptions, which reads carriage-return-separated key=value lines into a
 * ConnectionOptions and checks handler values against a list of script names. Every test goes
 * through parse, which seeds errorText with "untouched" so a test can tell whether the parser
 * wrote a text of its own. The cases cover each key's effect, the words each value accepts,
 * refused lines with their texts, keys found by a word they contain, and that parsing stops at the
 * first bad line while earlier lines keep their effect.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net_plugin/options/ConnectionOptions.h"

namespace halyon {
namespace {

// The default script names. Handler values must equal one of them exactly, so "ondata" and "OnData
// " are refused.
const std::vector<std::string> kScripts = {"OnData", "OnOpen", "OnClose"};

struct Parsed {
  bool accepted;
  ConnectionOptions options;
};

// Options start from ConnectionOptions' defaults, which the tables rely on: timeout 60, idle 600,
// encoding 1, protocol TCP and localTerminator "\r".
Parsed parse(const std::string& text, const std::vector<std::string>& scripts = kScripts) {
  Parsed parsed{false, {}};
  parsed.options.errorText = "untouched";
  parsed.accepted = parseServerConnectionOptions(text, scripts, parsed.options);
  return parsed;
}

// Only the first '=' splits a line, so "p=w" stays whole. Setting sslversion also turns enableSSL
// on, which is why enableSSL is expected true.
TEST(ConnectionOptions, EveryKeySetsItsItem) {
  const Parsed p = parse(
      "protocol=UDP\rdatahandler=OnData\ropenhandler=OnOpen\rclosehandler=OnClose\rencoding=HEX\r"
      "udpsockettype=Multicast\rmulticastgroup=239.1.2.3\rbroadcastsubnet=192.168.1.255\r"
      "sslversion=TLS_V1\rautoconvert=NO\rtimeout=30\rlocalterminator=|\rttl=4\ridle=90\r"
      "waitforreply=no\rdataapiuser=admin\rdataapipassword=p=w\rdataapilayout=Orders");
  ASSERT_TRUE(p.accepted) << p.options.errorText;
  const ConnectionOptions& o = p.options;
  EXPECT_EQ(o.protocol, kProtocolUdp);
  EXPECT_EQ(o.dataHandler, "OnData");
  EXPECT_EQ(o.openHandler, "OnOpen");
  EXPECT_EQ(o.closeHandler, "OnClose");
  EXPECT_EQ(o.encoding, 2);
  EXPECT_EQ(o.udpSocketType, kUdpMulticast);
  EXPECT_EQ(o.multicastGroup, "239.1.2.3");
  EXPECT_EQ(o.broadcastSubnet, "192.168.1.255");
  EXPECT_TRUE(o.enableSSL);
  EXPECT_EQ(o.sslVersion, cOpenSSL::TLS_V1);
  EXPECT_FALSE(o.autoconvert);
  EXPECT_EQ(o.timeout, 30);
  EXPECT_EQ(o.localTerminator, "|");
  EXPECT_EQ(o.ttl, 4);
  EXPECT_EQ(o.idle, 90);
  EXPECT_FALSE(o.waitForReply);
  EXPECT_EQ(o.dataApiUser, "admin");
  EXPECT_EQ(o.dataApiPassword, "p=w");
  EXPECT_EQ(o.dataApiLayout, "Orders");
  EXPECT_EQ(o.errorText, "untouched");
}

// Words ignore case ("Dicom", "UNICAST"). The numbers are the stored field values. A row leaves
// every field it does not name at its default, so "protocol=tcp" expects encoding 1.
TEST(ConnectionOptions, ValuesByWord) {
  const struct {
    const char* line;
    int protocol, encoding, udpSocketType, sslVersion;
  } cases[] = {
      {"protocol=tcp", 0, 1, 0, 0},          {"protocol=Dicom", 2, 1, 0, 0},
      {"encoding=utf-16", 0, 0, 0, 0},       {"encoding=UTF-8", 0, 1, 0, 0},
      {"encoding=ascii", 0, 3, 0, 0},        {"encoding=utf-16BE", 0, 4, 0, 0},
      {"encoding=UTF-16le", 0, 5, 0, 0},     {"udpsockettype=broadcast", 0, 1, 2, 0},
      {"udpsockettype=UNICAST", 0, 1, 0, 0}, {"sslversion=tls", 0, 1, 0, 0},
      {"sslversion=SSL_V23", 0, 1, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const Parsed p = parse(c.line);
    ASSERT_TRUE(p.accepted) << p.options.errorText;
    EXPECT_EQ(p.options.protocol, c.protocol);
    EXPECT_EQ(p.options.encoding, c.encoding);
    EXPECT_EQ(p.options.udpSocketType, c.udpSocketType);
    EXPECT_EQ(p.options.sslVersion, c.sslVersion);
  }
}

// Keys are lowercased before the error text is built, so "Foo=1" reports "foo". Three kinds of
// line are refused with errorText left "untouched": a line without '=', and an empty line before
// or after a '\r'.
TEST(ConnectionOptions, RefusedLinesAndTheirTexts) {
  const struct {
    const char* text;
    const char* error;  // "untouched": the caller reports its own text
  } cases[] = {
      {"protocol=sctp", "Unknown protocol"},
      {"datahandler=ondata", "Data handler is not a valid script name"},
      {"datahandler=", "Data handler is not a valid script name"},
      {"openhandler=Nope", "Open handler is not a valid script name"},
      {"closehandler=OnData ", "Close handler is not a valid script name"},
      {"encoding=utf-32", "Encoding not supported"},
      {"encoding=", "Encoding not supported"},
      {"udpsockettype=anycast", "Unknown UDP socket type"},
      {"multicastgroup=", "Multicastgroup must not be empty"},
      {"broadcastsubnet=", "Broadcastsubnet must not be empty"},
      {"sslversion=tls1.2", "Unknown SSL version"},
      {"sslcertificate=", "SSL certificate must not be empty"},
      {"sslkey=", "SSL key must not be empty"},
      {"sslauthority=", "SSL authority must not be empty"},
      {"autoconvert=maybe", "Autoconvert must be either yes or no"},
      {"timeout=soon", "Timeout must a 32-bit integer"},
      {"timeout=", "Timeout must a 32-bit integer"},
      {"timeout=2147483648", "Timeout must a 32-bit integer"},
      {"timeout=-2147483649", "Timeout must a 32-bit integer"},
      {"ttl=x", "TTL must be a 32-bit integer"},
      {"ttl=99999999999", "TTL must be a 32-bit integer"},
      {"idle=never", "Idle must be a 32-bit integer"},
      {"waitforreply=YES", "WaitForReply must be 'yes' or 'no'"},
      {"waitforreply=", "WaitForReply must be 'yes' or 'no'"},
      {"foo=1", "Unrecognized connection option: foo"},
      {"Foo=1", "Unrecognized connection option: foo"},
      {"=1", "Unrecognized connection option: "},
      {"protocol", "untouched"},
      {"protocol=tcp\r", "untouched"},
      {"\rprotocol=tcp", "untouched"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Parsed p = parse(c.text);
    EXPECT_FALSE(p.accepted);
    EXPECT_EQ(p.options.errorText, c.error);
  }
}

// A key is matched by the first known word it contains. "idletimeout" therefore sets timeout, not
// idle. "maxidle=  -5 seconds" shows that leading spaces and trailing text around an idle number
// are tolerated.
TEST(ConnectionOptions, KeysMatchTheFirstWordTheyContain) {
  const struct {
    const char* text;
    long timeout, idle;
  } cases[] = {
      {"Timeout=30", 30, 600},
      {"connectiontimeout=30", 30, 600},
      {"idletimeout=45", 45, 600},
      {"IDLE=45", 60, 45},
      {"maxidle=  -5 seconds", 60, -5},
      {"timeout=+2147483647", 2147483647, 600},
      {"timeout=-2147483648", -2147483648L, 600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Parsed p = parse(c.text);
    ASSERT_TRUE(p.accepted) << p.options.errorText;
    EXPECT_EQ(p.options.timeout, c.timeout);
    EXPECT_EQ(p.options.idle, c.idle);
  }
  // "sslprotocol" holds "protocol", which comes first.
  EXPECT_EQ(parse("sslprotocol=udp").options.protocol, kProtocolUdp);
}

TEST(ConnectionOptions, LinesAndValues) {
  Parsed p = parse("protocol=udp\rencoding=HEX");
  ASSERT_TRUE(p.accepted);
  EXPECT_EQ(p.options.protocol, 1);
  EXPECT_EQ(p.options.encoding, 2);

  p = parse("localterminator=a=b\rdataapipassword==x=");
  ASSERT_TRUE(p.accepted);
  EXPECT_EQ(p.options.localTerminator, "a=b");
  EXPECT_EQ(p.options.dataApiPassword, "=x=");

  // An empty terminator is accepted and replaces the "\r" default. By contrast, an empty encoding
  // or timeout is refused.
  p = parse("localterminator=");
  ASSERT_TRUE(p.accepted);
  EXPECT_EQ(p.options.localTerminator, "");

  // No lines at all: nothing changes.
  p = parse("");
  EXPECT_TRUE(p.accepted);
  EXPECT_EQ(p.options.localTerminator, "\r");
  EXPECT_EQ(p.options.errorText, "untouched");

  // Handler names compare exactly, and an empty list refuses every handler.
  EXPECT_TRUE(parse("datahandler=OnData").accepted);
  // With an empty script list, no handler name can match.
  EXPECT_FALSE(parse("datahandler=OnData", {}).accepted);
  // "yes"/"no" of autoconvert ignore case; those of waitforreply do not.
  EXPECT_TRUE(parse("autoconvert=YES").accepted);
  // Lowercase "yes" passes here, while "waitforreply=YES" is refused in RefusedLinesAndTheirTexts.
  EXPECT_TRUE(parse("waitforreply=yes").accepted);
}

TEST(ConnectionOptions, TheFirstBadLineStopsAndEarlierItemsStay) {
  // ttl=7 is applied before encoding=ebcdic fails. protocol=udp is never read, so protocol stays
  // TCP.
  const Parsed p = parse("ttl=7\rencoding=ebcdic\rprotocol=udp");
  EXPECT_FALSE(p.accepted);
  EXPECT_EQ(p.options.errorText, "Encoding not supported");
  EXPECT_EQ(p.options.ttl, 7);
  EXPECT_EQ(p.options.protocol, kProtocolTcp);
}

}  // namespace
}  // namespace halyon
