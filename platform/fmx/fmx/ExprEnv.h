#pragma once

#include <memory>

#include "fmx/Data.h"
#include "fmx/DataVect.h"
#include "fmx/FixPt.h"
#include "fmx/Text.h"

namespace fmx {

class ExprEnv;

// An external function or script step: the id it was registered under, the caller's
// environment, the parameters and the result slot.
using ExternalFunction = ErrorCode (*)(int16 functionId, const ExprEnv& env,
                                       const DataVect& parameters, Data& result);

// Registration flags.
inline constexpr uint32 kMayEvaluateOnServer = 0x00000001;
inline constexpr uint32 kDisplayInAllDialogs = 0x0000FF00;

// No upper limit on the number of parameters of a registered function.
inline constexpr int16 kNoMaximum = -1;

// The environment a calculation runs in: the caller's session and file. The host implements it;
// the static registration calls go to the host that has installed its services.
class ExprEnv {
 public:
  virtual ~ExprEnv() = default;

  virtual ErrorCode Evaluate(const Text& expression, Data& result) const = 0;
  virtual uptr SessionID() const = 0;

  static ErrorCode RegisterExternalFunction(const QuadChar& pluginId, int16 functionId,
                                            const Text& name, const Text& prototype, int16 minArgs,
                                            int16 maxArgs, uint32 compatibleFlags,
                                            ExternalFunction function);
  static ErrorCode UnRegisterExternalFunction(const QuadChar& pluginId, int16 functionId);
  static ErrorCode RegisterScriptStep(const QuadChar& pluginId, int16 scriptStepId,
                                      const Text& name, const Text& definition,
                                      const Text& description, uint32 compatibleFlags,
                                      ExternalFunction function);
  static ErrorCode UnRegisterScriptStep(const QuadChar& pluginId, int16 scriptStepId);
};

// What a host offers the plug-ins it has loaded. A host installs itself before it loads
// plug-ins and removes itself before it goes away.
class HostServices {
 public:
  struct FunctionRegistration {
    QuadChar pluginId;
    int16 functionId;
    Text name;
    Text prototype;
    int16 minArgs;
    int16 maxArgs;
    uint32 flags;
    ExternalFunction function;
  };
  struct ScriptStepRegistration {
    QuadChar pluginId;
    int16 stepId;
    Text name;
    Text definition;
    Text description;
    uint32 flags;
    ExternalFunction function;
  };

  virtual ~HostServices() = default;
  virtual ErrorCode registerExternalFunction(const FunctionRegistration& registration) = 0;
  virtual ErrorCode unregisterExternalFunction(const QuadChar& pluginId, int16 functionId) = 0;
  virtual ErrorCode registerScriptStep(const ScriptStepRegistration& registration) = 0;
  virtual ErrorCode unregisterScriptStep(const QuadChar& pluginId, int16 stepId) = 0;
  // An environment for a plug-in that evaluates outside any function call.
  virtual std::unique_ptr<ExprEnv> newEnvironment() = 0;
};

void installHostServices(HostServices* host);
HostServices* installedHostServices();

}  // namespace fmx
