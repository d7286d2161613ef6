/*
 * Hyon_Disconnect forwards the request to the server helper on a server host. Otherwise it asks
 * the registered connection with that id, if there is one, to disconnect.
 */
#include "net_plugin/connections/Registry.h"
#include "net_plugin/functions/ExternalFunctions.h"
#include "net_plugin/functions/FunctionSupport.h"
#include "net_plugin/servermode/AllowList.h"
#include "net_plugin/servermode/HelperRequests.h"
#include "net_plugin/servermode/ServerHost.h"

namespace halyon {

// Hyon_Disconnect ( connectionID ): 0 whether or not the connection existed; the reaper frees
// it and its close handler runs.
fmx::ErrorCode Hyon_Disconnect(fmx::int16, const fmx::ExprEnv& env,
                               const fmx::DataVect& parameters, fmx::Data& result) {
  clearLastError(result, env);
  if (!isFunctionAllowed("Hyon_Disconnect", env, result)) return fmx::kNoError;
  // A missing parameter gives id 0, which matches no connection.
  const long id = parameters.Size() > 0 ? parameterNumber(parameters, 0) : 0;
  if (is_on_server()) {
    int code = 0;
    askServerHelper(disconnectRequest(id), code, result, env);
    // Unlike Hyon_Connect, the helper's code becomes the result even when it is negative.
    setNumberResult(result, code);
    return fmx::kNoError;
  }
  // Checked before narrowing to int, so ids that are zero, negative or beyond int range are
  // ignored and still answer 0.
  if (id > 0 && id <= INT32_MAX) {
    if (const auto connection = findConnection(static_cast<int>(id))) connection->disconnect();
  }
  setNumberResult(result, 0);
  return fmx::kNoError;
}

}  // namespace halyon
