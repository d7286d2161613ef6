/*
 * Registers each row of the function table with the host, and the row's script step where the host
 * supports steps. Every registered item is recorded in order so that a failure can withdraw them
 * in reverse. All functions and steps are registered with callRegisteredHandler, which finds the
 * table row for the id the host passes and calls that row's handler. It also stops any exception
 * from reaching the host. Re-registration reads the extension version from the global host call
 * pointer.
 */
#include "net_plugin/registration/Registration.h"

#include <vector>

#include "fm_support/LastError.h"
#include "net_plugin/registration/FunctionTable.h"
#include "net_plugin/registration/HelpComments.h"
#include "net_plugin/registration/InlineDocumentation.h"
#include "net_plugin/strings/LocalizedStrings.h"

namespace halyon {
namespace {

// Hosts from this extension version on take a description with each function.
constexpr fmx::int16 kFirstVersionWithDescriptions = 55;
// Hosts from this extension version on have plug-in script steps.
constexpr fmx::int16 kFirstVersionWithScriptSteps = 57;
// Recorded when a handler throws: the support library's "Uknown Error".
constexpr std::int16_t kUnexpectedFailure = 2400;

// The text is copied as UTF-8 with an explicit length, so no terminator is needed.
fmx::Text textOf(const std::string& utf8) {
  fmx::Text text;
  text.AssignWithLength(utf8.data(), static_cast<fmx::uint32>(utf8.size()), fmx::Text::kUtf8);
  return text;
}

// Both the name and the description come from the same localized string number. For id 3 that is
// 103, with the flag true here and false in prototypeOf.
fmx::ErrorCode registerFunction(fmx::int16 id, fmx::int16 minParameters, fmx::int16 maxParameters,
                                fmx::uint32 flags, fmx::ExternalFunction handler,
                                const fmx::Text& description) {
  fmx::Text name;
  Do_GetString(kFunctionStringBase + static_cast<unsigned long>(id), name, true);
  return fmx::ExprEnv::RegisterExternalFunction(kPluginId, id, name, description, minParameters,
                                                maxParameters, flags, handler);
}

fmx::Text prototypeOf(fmx::int16 id) {
  fmx::Text prototype;
  Do_GetString(kFunctionStringBase + static_cast<unsigned long>(id), prototype, false);
  return prototype;
}

// What a failed registration has to take back, in the order it was registered.
struct Registered {
  bool isStep;
  fmx::int16 id;
};

// Items are withdrawn newest first, and the host's answers are ignored.
void withdraw(const std::vector<Registered>& items) {
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    if (it->isStep)
      UnregisterCustomScriptStep(it->id);
    else
      UnRegisterExternalFunction(it->id);
  }
}

}  // namespace

fmx::ErrorCode RegisterExternalFunction(fmx::int16 id, fmx::int16 minParameters,
                                        fmx::int16 maxParameters, fmx::uint32 flags,
                                        fmx::ExternalFunction handler) {
  // On this path the description is only the prototype, whatever the inline documentation state.
  return registerFunction(id, minParameters, maxParameters, flags, handler, prototypeOf(id));
}

fmx::ErrorCode RegisterExternalFunctionEx(fmx::int16 id, fmx::int16 minParameters,
                                          fmx::int16 maxParameters, fmx::uint32 flags,
                                          fmx::ExternalFunction handler, const std::string& help) {
  fmx::Text description = prototypeOf(id);
  // Help is appended only while inline documentation is on. An empty help string adds nothing.
  if (isInlineDocOn()) description.AppendText(textOf(help));
  return registerFunction(id, minParameters, maxParameters, flags, handler, description);
}

fmx::ErrorCode RegisterCustomScriptStep(fmx::int16 extensionVersion, fmx::int16 stepId,
                                        const std::string& name, const std::string& definition,
                                        const std::string& description,
                                        fmx::ExternalFunction handler) {
  // A skipped step also returns kNoError, so callers cannot tell a skip from a registration.
  if (extensionVersion < kFirstVersionWithScriptSteps || name.empty() || definition.empty())
    return fmx::kNoError;
  return fmx::ExprEnv::RegisterScriptStep(kPluginId, stepId, textOf(name), textOf(definition),
                                          textOf(description), kScriptStepFlags, handler);
}

void UnRegisterExternalFunction(fmx::int16 id) {
  fmx::ExprEnv::UnRegisterExternalFunction(kPluginId, id);
}

void UnregisterCustomScriptStep(fmx::int16 stepId) {
  fmx::ExprEnv::UnRegisterScriptStep(kPluginId, stepId);
}

bool RegisterExternalFunctions(fmx::int16 extensionVersion) {
  const bool withDescriptions = extensionVersion >= kFirstVersionWithDescriptions;
  const bool withSteps = extensionVersion >= kFirstVersionWithScriptSteps;
  std::vector<Registered> registered;
  for (const RegistrationItem& item : registrationTable()) {
    // Listed before the call, so that a failure takes back whatever the host may have kept.
    registered.push_back({false, item.id});
    const fmx::ErrorCode functionResult =
        withDescriptions
            ? RegisterExternalFunctionEx(item.id, item.minParameters, item.maxParameters,
                                         item.flags, callRegisteredHandler, helpComment(item.id))
            : RegisterExternalFunction(item.id, item.minParameters, item.maxParameters, item.flags,
                                       callRegisteredHandler);
    // The failing function is already in the list, so it is withdrawn along with everything before
    // it.
    if (functionResult != fmx::kNoError) {
      withdraw(registered);
      return false;
    }
    const std::string definition = stepDefinition(item);
    // Row 10 has an empty definition, so only its function is registered.
    if (!withSteps || definition.empty()) continue;
    registered.push_back({true, item.stepId});
    // The step name is copied from the table's string_view, and the step gets an empty
    // description.
    if (RegisterCustomScriptStep(extensionVersion, item.stepId, std::string(item.stepName),
                                 definition, "", callRegisteredHandler) != fmx::kNoError) {
      withdraw(registered);
      return false;
    }
  }
  return true;
}

void UnRegisterExternalFunctions() {
  // Every row's step is withdrawn too, even steps never registered, such as 210 or any step on
  // hosts before version 57.
  const auto table = registrationTable();
  for (auto it = table.rbegin(); it != table.rend(); ++it) {
    UnRegisterExternalFunction(it->id);
    UnregisterCustomScriptStep(it->stepId);
  }
}

bool ReRegisterExternalFunctions() {
  // Without a host pointer nothing is withdrawn and the answer is false.
  if (!gFMX_ExternCallPtr) return false;
  UnRegisterExternalFunctions();
  return RegisterExternalFunctions(gFMX_ExternCallPtr->extensionVersion);
}

fmx::ErrorCode callRegisteredHandler(fmx::int16 id, const fmx::ExprEnv& env,
                                     const fmx::DataVect& parameters, fmx::Data& result) {
  const RegistrationItem* item = findRegistrationItem(id);
  // For an unknown id the result is left untouched and the host sees no error.
  if (!item) return fmx::kNoError;
  try {
    // The row's function id is passed on, so a call through step 205 reaches the handler as id 5.
    return item->handler(item->id, env, parameters, result);
  } catch (...) {
    try {
      // The failure code is written into the result via the support library. A throw from that
      // call is swallowed as well.
      fm_support::setLastError(kUnexpectedFailure, "", result, env, true, true);
    } catch (...) {
      // Nothing more can be said; the host must still not see the exception.
    }
    // The host sees success even after an exception.
    return fmx::kNoError;
  }
}

}  // namespace halyon
