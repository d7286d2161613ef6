#include <nlohmann/json.hpp>

#include "ble_api/Protocol.h"
#include "ble_plugin_mac/client/HelperClient.h"
#include "ble_plugin_mac/client/Plugin.h"
#include "ble_plugin_mac/client/ProtocolRoute.h"
#include "ble_plugin_mac/client/ScriptFetch.h"
#include "log/LineSink.h"

namespace hble::mac {

void Plugin::runScriptIfTime(const ScriptStarter& start) {
  const ble::protocol::Route& dequeue = protocolRoute("/dequeueScriptIfTime");
  // An empty object: the helper reads nothing of it.
  const std::string body = ble::protocol::encodeBody(dequeue, {});
  std::optional<HelperAnswer> answer;
  {
    std::lock_guard lock(fetchMutex_);
    answer = scriptFetch_->next(dequeue.path, body);
  }
  if (!answer) return;

  // The answer is read whatever its status; a body in a content coding is not the helper's text.
  const auto parsed = answer->body ? nlohmann::json::parse(*answer->body, nullptr, false)
                                   : nlohmann::json(nlohmann::json::value_t::discarded);
  if (parsed.is_discarded()) {
    systemLog_.line("Plugin: Could not decode script.");
    return;
  }
  // null when no script is due.
  const auto script = ble::protocol::decodeScriptValue(parsed);
  if (!script) return;

  systemLog_.line("ScriptScheduler: Performing a script " + script->scriptName);
  const std::int64_t error = start(script->fileName, script->scriptName, script->parameters);
  if (error != 0) {
    systemLog_.line("ScriptScheduler: Script call ended with error " + std::to_string(error));
  }
}

}  // namespace hble::mac
