/*
 * Sends plug-in registrations to whichever host has installed its services, and answers kErrNoHost
 * while none has. Also builds the environment a plug-in asks for outside a call: the host's own,
 * or one that evaluates nothing when no host is installed or the host returns none.
 */
#include "fmx/ExprEnv.h"

#include <atomic>

#include "fmx/UniquePtr.h"

namespace fmx {
namespace {

// Plug-in threads may call a registration (the host then refuses it), so the pointer is atomic.
std::atomic<HostServices*> gHostServices{nullptr};

// The fallback environment: every evaluation fails with kErrNoHost, and its session id is 0.
class NoHostEnv : public ExprEnv {
 public:
  ErrorCode Evaluate(const Text&, Data&) const override { return kErrNoHost; }
  uptr SessionID() const override { return 0; }
};

}  // namespace

void installHostServices(HostServices* host) {
  gHostServices.store(host);
}

HostServices* installedHostServices() {
  return gHostServices.load();
}

// Replaces the generic constructor, which would try to make an abstract ExprEnv; a null from
// newEnvironment also falls back to the empty environment.
template <>
UniquePtr<ExprEnv>::UniquePtr() {
  HostServices* host = gHostServices.load();
  if (host) value_ = host->newEnvironment();
  if (!value_) value_ = std::make_unique<NoHostEnv>();
}

ErrorCode ExprEnv::RegisterExternalFunction(const QuadChar& pluginId, int16 functionId,
                                            const Text& name, const Text& prototype, int16 minArgs,
                                            int16 maxArgs, uint32 compatibleFlags,
                                            ExternalFunction function) {
  // One load serves both the null check and the call, so the two see the same host.
  HostServices* host = gHostServices.load();
  if (!host) return kErrNoHost;
  // Packs the arguments, in declaration order, into the registration record the host receives.
  return host->registerExternalFunction(
      {pluginId, functionId, name, prototype, minArgs, maxArgs, compatibleFlags, function});
}

ErrorCode ExprEnv::UnRegisterExternalFunction(const QuadChar& pluginId, int16 functionId) {
  HostServices* host = gHostServices.load();
  return host ? host->unregisterExternalFunction(pluginId, functionId) : kErrNoHost;
}

ErrorCode ExprEnv::RegisterScriptStep(const QuadChar& pluginId, int16 scriptStepId,
                                      const Text& name, const Text& definition,
                                      const Text& description, uint32 compatibleFlags,
                                      ExternalFunction function) {
  HostServices* host = gHostServices.load();
  if (!host) return kErrNoHost;
  return host->registerScriptStep(
      {pluginId, scriptStepId, name, definition, description, compatibleFlags, function});
}

ErrorCode ExprEnv::UnRegisterScriptStep(const QuadChar& pluginId, int16 scriptStepId) {
  HostServices* host = gHostServices.load();
  return host ? host->unregisterScriptStep(pluginId, scriptStepId) : kErrNoHost;
}

}  // namespace fmx
