/*
 * Parses the connectionOptions text into a ConnectionOptions set. The text is split on carriage
 * returns, each line is cut at its first "=", and the key is lower-cased. The key is then matched
 * by substring against a table of option words, in table order. The matching setter checks and
 * stores the value: word lists are compared case-insensitively, handler names must match a script
 * exactly, PEM text is repaired, and numbers must fit 32 bits. The first refused line stops the
 * parse with errorText set, and items from earlier lines stay written.
 */
#include "net_plugin/options/ConnectionOptions.h"

#include <algorithm>
#include <array>
#include <optional>

#include "fm_support/SupportUtilities.h"
#include "fm_text/Lowercase.h"
#include "fm_text/Numbers.h"
#include "net_plugin/options/PemRepair.h"

namespace halyon {
namespace {

// Sets the option of one line from its value; false with `error` set when the value is refused.
using Apply = bool (*)(const std::string& value, const std::vector<std::string>& scriptNames,
                       ConnectionOptions& options, std::string& error);

// Pairs a key word with the setter that stores its value.
struct OptionWord {
  std::string_view word;
  Apply apply;
};

// The index of `value` (lower-cased) among `words`, if it is one of them.
template <std::size_t N>
std::optional<int> indexOfWord(const std::string& value,
                               const std::array<std::string_view, N>& words) {
  // The value is lower-cased before the lookup, so "TCP" and "tcp" give the same index. That index
  // is the number that gets stored.
  const std::string lowered = fmtext::lowercasedForMatching(value);
  const auto found = std::find(words.begin(), words.end(), lowered);
  if (found == words.end()) return std::nullopt;
  return static_cast<int>(found - words.begin());
}

bool refuse(std::string& error, const char* text) {
  error = text;
  return false;
}

// The comparison is exact and case-sensitive, because the value itself is never lower-cased.
bool isScript(const std::string& name, const std::vector<std::string>& scriptNames) {
  return std::find(scriptNames.begin(), scriptNames.end(), name) != scriptNames.end();
}

bool setProtocol(const std::string& value, const std::vector<std::string>&, ConnectionOptions& o,
                 std::string& error) {
  // The indexes 0, 1 and 2 match the ConnectionProtocol values.
  static constexpr std::array<std::string_view, 3> kWords{"tcp", "udp", "dicom"};
  const auto index = indexOfWord(value, kWords);
  if (!index) return refuse(error, "Unknown protocol");
  o.protocol = *index;
  return true;
}

bool setHandler(const std::string& value, const std::vector<std::string>& scriptNames,
                std::string& handler, const char* refusal, std::string& error) {
  if (!isScript(value, scriptNames)) return refuse(error, refusal);
  handler = value;
  return true;
}

bool setDataHandler(const std::string& value, const std::vector<std::string>& scriptNames,
                    ConnectionOptions& o, std::string& error) {
  return setHandler(value, scriptNames, o.dataHandler, "Data handler is not a valid script name",
                    error);
}

bool setOpenHandler(const std::string& value, const std::vector<std::string>& scriptNames,
                    ConnectionOptions& o, std::string& error) {
  return setHandler(value, scriptNames, o.openHandler, "Open handler is not a valid script name",
                    error);
}

bool setCloseHandler(const std::string& value, const std::vector<std::string>& scriptNames,
                     ConnectionOptions& o, std::string& error) {
  return setHandler(value, scriptNames, o.closeHandler, "Close handler is not a valid script name",
                    error);
}

bool setEncoding(const std::string& value, const std::vector<std::string>&, ConnectionOptions& o,
                 std::string& error) {
  // In the order of the encodings' numbers (DataEncoding).
  static constexpr std::array<std::string_view, 6> kWords{"utf-16", "utf-8",    "hex",
                                                          "ascii",  "utf-16be", "utf-16le"};
  // The stored number is the word's position; for example, "UTF-8" stores 1.
  const auto index = indexOfWord(value, kWords);
  if (!index) return refuse(error, "Encoding not supported");
  o.encoding = *index;
  return true;
}

bool setUdpSocketType(const std::string& value, const std::vector<std::string>&,
                      ConnectionOptions& o, std::string& error) {
  static constexpr std::array<std::string_view, 3> kWords{"unicast", "multicast", "broadcast"};
  const auto index = indexOfWord(value, kWords);
  if (!index) return refuse(error, "Unknown UDP socket type");
  o.udpSocketType = *index;
  return true;
}

bool setNonEmpty(const std::string& value, std::string& item, const char* refusal,
                 std::string& error) {
  // An empty value is refused and the earlier item is kept.
  if (value.empty()) return refuse(error, refusal);
  item = value;
  return true;
}

bool setMulticastGroup(const std::string& value, const std::vector<std::string>&,
                       ConnectionOptions& o, std::string& error) {
  return setNonEmpty(value, o.multicastGroup, "Multicastgroup must not be empty", error);
}

bool setBroadcastSubnet(const std::string& value, const std::vector<std::string>&,
                        ConnectionOptions& o, std::string& error) {
  return setNonEmpty(value, o.broadcastSubnet, "Broadcastsubnet must not be empty", error);
}

bool setSslVersion(const std::string& value, const std::vector<std::string>&, ConnectionOptions& o,
                   std::string& error) {
  // In the order of cOpenSSL::SSLVersion.
  static constexpr std::array<std::string_view, 3> kWords{"tls", "tls_v1", "ssl_v23"};
  const auto index = indexOfWord(value, kWords);
  if (!index) return refuse(error, "Unknown SSL version");
  // Naming any SSL version also turns SSL on; there is no separate key for that.
  o.enableSSL = true;
  o.sslVersion = *index;
  return true;
}

bool setPem(const std::string& value, std::string& item, const char* refusal, std::string& error) {
  if (value.empty()) return refuse(error, refusal);
  // The value is stored only after repairPem has restored its line ends and markers.
  item = repairPem(value);
  return true;
}

bool setCertificate(const std::string& value, const std::vector<std::string>&, ConnectionOptions& o,
                    std::string& error) {
  return setPem(value, o.certificates.certificate, "SSL certificate must not be empty", error);
}

bool setKey(const std::string& value, const std::vector<std::string>&, ConnectionOptions& o,
            std::string& error) {
  return setPem(value, o.certificates.key, "SSL key must not be empty", error);
}

bool setAuthority(const std::string& value, const std::vector<std::string>&, ConnectionOptions& o,
                  std::string& error) {
  return setPem(value, o.certificates.authority, "SSL authority must not be empty", error);
}

bool setAutoconvert(const std::string& value, const std::vector<std::string>&, ConnectionOptions& o,
                    std::string& error) {
  static constexpr std::array<std::string_view, 2> kWords{"yes", "no"};
  const auto index = indexOfWord(value, kWords);
  if (!index) return refuse(error, "Autoconvert must be either yes or no");
  // "yes" is index 0, so only "yes" turns autoconversion on.
  o.autoconvert = *index == 0;
  return true;
}

// A 32-bit number is checked for that range before it is stored, whatever the item's type.
template <typename Item>
bool setInteger(const std::string& value, Item& item, const char* refusal, std::string& error) {
  const auto number = fmtext::parseLeadingInt32(value);
  // When parseLeadingInt32 yields no number, the item keeps its earlier value.
  if (!number) return refuse(error, refusal);
  item = *number;
  return true;
}

bool setTimeout(const std::string& value, const std::vector<std::string>&, ConnectionOptions& o,
                std::string& error) {
  return setInteger(value, o.timeout, "Timeout must a 32-bit integer", error);
}

bool setLocalTerminator(const std::string& value, const std::vector<std::string>&,
                        ConnectionOptions& o, std::string&) {
  // Any value is accepted. An empty one makes FindandReplace skip the conversion, because it
  // ignores an empty search text.
  o.localTerminator = value;
  return true;
}

bool setTtl(const std::string& value, const std::vector<std::string>&, ConnectionOptions& o,
            std::string& error) {
  return setInteger(value, o.ttl, "TTL must be a 32-bit integer", error);
}

bool setIdle(const std::string& value, const std::vector<std::string>&, ConnectionOptions& o,
             std::string& error) {
  return setInteger(value, o.idle, "Idle must be a 32-bit integer", error);
}

bool setWaitForReply(const std::string& value, const std::vector<std::string>&,
                     ConnectionOptions& o, std::string& error) {
  // Unlike the other yes/no options, compared as written.
  if (value != "yes" && value != "no") return refuse(error, "WaitForReply must be 'yes' or 'no'");
  o.waitForReply = value == "yes";
  return true;
}

bool setDataApiUser(const std::string& value, const std::vector<std::string>&, ConnectionOptions& o,
                    std::string&) {
  // The Data API items accept any text, including empty text, and never refuse.
  o.dataApiUser = value;
  return true;
}

bool setDataApiPassword(const std::string& value, const std::vector<std::string>&,
                        ConnectionOptions& o, std::string&) {
  o.dataApiPassword = value;
  return true;
}

bool setDataApiLayout(const std::string& value, const std::vector<std::string>&,
                      ConnectionOptions& o, std::string&) {
  o.dataApiLayout = value;
  return true;
}

// A key is taken for the first word it contains, in this order: "connectiontimeout" and
// "idletimeout" are time-outs.
constexpr OptionWord kOptionWords[] = {
    {"protocol", setProtocol},
    {"datahandler", setDataHandler},
    {"openhandler", setOpenHandler},
    {"closehandler", setCloseHandler},
    {"encoding", setEncoding},
    {"udpsockettype", setUdpSocketType},
    {"multicastgroup", setMulticastGroup},
    {"broadcastsubnet", setBroadcastSubnet},
    {"sslversion", setSslVersion},
    {"sslcertificate", setCertificate},
    {"sslkey", setKey},
    {"sslauthority", setAuthority},
    {"autoconvert", setAutoconvert},
    {"timeout", setTimeout},
    {"localterminator", setLocalTerminator},
    {"ttl", setTtl},
    {"idle", setIdle},
    {"waitforreply", setWaitForReply},
    {"dataapiuser", setDataApiUser},
    {"dataapipassword", setDataApiPassword},
    {"dataapilayout", setDataApiLayout},
};

}  // namespace

bool parseServerConnectionOptions(std::string_view text,
                                  const std::vector<std::string>& scriptNames,
                                  ConnectionOptions& options) {
  // Each carriage return starts a new line, and each line must hold exactly one option.
  for (const std::string& line : fm_support::split(std::string(text), "\r")) {
    const std::size_t equals = line.find('=');
    // errorText is not set here, so callers fall back to their generic message.
    if (equals == std::string::npos) return false;
    // Only the key is lower-cased. The value keeps its case, which matters for handler names and
    // PEM text.
    const std::string key = fmtext::lowercased(std::string_view(line).substr(0, equals));
    const std::string value = line.substr(equals + 1);
    // The first table word found anywhere in the key wins. "connectiontimeout" and "idletimeout"
    // both contain "timeout", which comes before "idle", so both set the timeout.
    const auto option =
        std::find_if(std::begin(kOptionWords), std::end(kOptionWords),
                     [&](const OptionWord& o) { return key.find(o.word) != std::string::npos; });
    if (option == std::end(kOptionWords)) {
      // The key in this message is the lower-cased form, not the text as the caller wrote it.
      options.errorText = "Unrecognized connection option: " + key;
      return false;
    }
    // The setter writes its refusal straight into options.errorText.
    if (!option->apply(value, scriptNames, options, options.errorText)) return false;
  }
  return true;
}

}  // namespace halyon
