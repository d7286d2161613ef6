#include "net_plugin/strings/BundleStrings.h"

namespace halyon {
namespace {

struct LocalizedString {
  std::string_view key;
  std::u16string_view text;
};

// The "Localizable" table. String1 names the plug-in and String2 describes it; String1xx is the
// name and prototype of function xx: its name is the text before "(".
constexpr LocalizedString kLocalizable[] = {
    {"String1", u"Halyon"},
    {"String2",
     u"TCP, TLS and UDP networking for FileMaker: one-shot sends, client connections, "
     u"servers with handler scripts, and UDP unicast, multicast and broadcast."},
    {"String101", u"Hyon_Version( versionFormat )"},
    {"String102", u"Hyon_Send( host ; port ; connectionOptions ; {terminator ;} data )"},
    {"String103", u"Hyon_StartServer( port ; connectionOptions {; terminator} )"},
    {"String104", u"Hyon_StopServer( serverID )"},
    {"String105", u"Hyon_Connect( host ; port ; connectionOptions {; terminator} )"},
    {"String106", u"Hyon_Disconnect( connectionID )"},
    {"String107", u"Hyon_Send( connectionID ; {encoding ; terminator ;} data )"},
    {"String108", u"Hyon_Receive( connectionID {; encoding ; terminator ; timeout} )"},
    {"String110", u"Hyon_Get( selector {; connectionOrServerID} )"},
    {"String111", u"Hyon_Set( selector ; valueOrConnectionOrServerID {; newValue} )"},
};

}  // namespace

std::optional<std::u16string_view> localizedString(std::string_view table, std::string_view key) {
  if (table != kLocalizableTable) return std::nullopt;
  for (const LocalizedString& entry : kLocalizable)
    if (entry.key == key) return entry.text;
  return std::nullopt;
}

}  // namespace halyon
