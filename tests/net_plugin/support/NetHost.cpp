/*
 * Converts between UTF-8 std::string and fmx::Text, and drives the NetHost fixture. SetUp opens
 * the Sol file in the test host, points the plug-in's global call pointer at a record the host
 * made, and starts scheduling and the timeouts. TearDown stops them again. idle runs one scheduled
 * script, then the scripts the host started. open builds a client connection as the plug-in's
 * connect path does.
 */
#include "support/NetHost.h"

#include "fm_support/cFMUtils.h"
#include "net_plugin/servers/Server.h"

namespace halyon_testing {

fmx::Text text(const std::string& utf8) {
  fmx::Text t;
  t.AssignWithLength(utf8.data(), static_cast<fmx::uint32>(utf8.size()), fmx::Text::kUtf8);
  return t;
}

std::string utf8(const fmx::Text& text) { return fm_support::cFMUtils::StringFromFmxText(text); }

void NetHost::SetUp() {
  host.openFile("file:/Users/demo/Sol.fmp12", {"OnData", "OnClose", "OnOpen"});
  record = host.makeCallRecord();
  // `record` is a fixture member, so the pointer stays valid until TearDown clears it.
  gFMX_ExternCallPtr = &record;
  startPlugin();
}

void NetHost::TearDown() {
  stopPlugin();
  gFMX_ExternCallPtr = nullptr;
}

void NetHost::startPlugin() {
  halyon::startScheduling();
  halyon::startTimeouts();
}

void NetHost::stopPlugin() {
  halyon::stopScheduling();
  halyon::stopAllServers();
  halyon::stopTimeouts();
}

void NetHost::idle() {
  halyon::RunScheduledScript();
  host.runPendingScripts();
}

std::shared_ptr<halyon::Connection> NetHost::open(int port, const ClientSettings& settings,
                                                  int* error) {
  auto connection = std::make_shared<halyon::Connection>(settings.tlsVersion,
                                                         settings.certificates, settings.tls);
  const int id = connection->connectTo(
      settings.host, port, 0, settings.encoding, text(settings.terminator),
      !settings.terminator.empty(), settings.timeout, settings.idle, text("Sol.fmp12"),
      text(settings.dataHandler), text(settings.closeHandler));
  // The id is stored even on success, so a null return with a positive *error means the receive
  // thread failed to start.
  if (error != nullptr) *error = id;
  if (id <= 0) return nullptr;
  if (!connection->StartRecvThread()) return nullptr;
  // Only connections whose receive thread is running are registered.
  halyon::addConnection(connection);
  return connection;
}

}  // namespace halyon_testing
