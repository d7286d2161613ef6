/*
 * Registers the table's functions and script steps with the host at start-up and withdraws them at
 * shutdown. RegisterExternalFunctions walks the table in id order. It uses documented prototypes
 * and script steps only for hosts new enough for them. It records what each row left registered,
 * so that on a refusal it can withdraw all of it, newest first, before reporting failure. Names
 * and prototypes are fetched through Do_GetString, which maps a string id to a row by subtracting
 * kPrototypeStringOffset. UnRegisterExternalFunctions withdraws every function id and step id in
 * reverse table order, whatever was registered.
 */
#include "ble_plugin_mac/template/Registration.h"

#include <string>
#include <vector>

#include "ble_plugin_mac/template/FunctionTable.h"
#include "ble_plugin_mac/template/Identity.h"
#include "fm_support/cFMUtils.h"

namespace hble {
namespace {

using fm_support::cFMUtils;

// Documentation comments and script steps need hosts of these extension versions.
constexpr fmx::int16 kDocumentationVersion = 55;
constexpr fmx::int16 kScriptStepVersion = 57;

// Fetches the name (cut at "(") and the full prototype under string id 100 + id, appends the
// comment, and registers. An id with no row gives kErrOutOfRange and registers nothing.
fmx::ErrorCode registerFunction(fmx::int16 id, fmx::int16 min, fmx::int16 max, fmx::uint32 flags,
                                fmx::ExternalFunction function, std::string_view comment) {
  fmx::TextUniquePtr name;
  fmx::TextUniquePtr prototype;
  if (!Do_GetString(static_cast<fmx::int16>(kPrototypeStringOffset + id), *name, true) ||
      !Do_GetString(static_cast<fmx::int16>(kPrototypeStringOffset + id), *prototype, false))
    return fmx::kErrOutOfRange;
  prototype->AppendText(*cFMUtils::getUTF16data(std::string(comment)));
  return fmx::ExprEnv::RegisterExternalFunction(kPluginId, id, *name, *prototype, min, max, flags,
                                                function);
}

// What one row left registered with the host.
struct Registered {
  fmx::int16 id;
  bool function;
  bool step;
};

// Withdraws, newest first, each function and then its step.
void withdraw(const std::vector<Registered>& registered) {
  // Going in reverse withdraws the newest registrations first.
  for (auto row = registered.rbegin(); row != registered.rend(); ++row) {
    if (row->function) UnRegisterExternalFunction(row->id);
    if (row->step) UnregisterCustomScriptStep(static_cast<fmx::int16>(kScriptStepOffset + row->id));
  }
}

}  // namespace

bool RegisterExternalFunctions(fmx::int16 extensionVersion) {
  // For example, a host reporting 55 or 56 gets documentation comments but no steps, since
  // RegisterCustomScriptStep needs 57.
  const bool withDocumentation = extensionVersion >= kDocumentationVersion;
  std::vector<Registered> registered;
  for (const FunctionRow& row : functionTable()) {
    Registered now{row.id, false, false};
    bool accepted = false;
    if (withDocumentation) {
      now.function = RegisterExternalFunctionEx(row.id, kMinParameters, kMaxParameters,
                                                kFunctionFlags, row.function,
                                                row.documentation) == fmx::kNoError;
      // For a stepless row, or a host below kScriptStepVersion, this call returns kNoError without
      // registering anything, so stepAccepted is true.
      const bool stepAccepted =
          RegisterCustomScriptStep(extensionVersion,
                                   static_cast<fmx::int16>(kScriptStepOffset + row.id),
                                   row.stepName, stepDefinition(row), "",
                                   row.function) == fmx::kNoError;
      accepted = now.function && stepAccepted;
      // The withdrawal of earlier rows names each step whether or not the row has one; the
      // refused row withdraws only what the host took.
      now.step = accepted || (stepAccepted && !row.stepName.empty() &&
                              extensionVersion >= kScriptStepVersion);
    } else {
      // Older hosts get neither comments nor steps.
      now.function = RegisterExternalFunction(row.id, kMinParameters, kMaxParameters,
                                              kFunctionFlags, row.function) == fmx::kNoError;
      accepted = now.function;
    }
    // The row is recorded even when it was refused, so whatever part of it was registered is
    // withdrawn too.
    registered.push_back(now);
    if (!accepted) {
      withdraw(registered);
      return false;
    }
  }
  return true;
}

// Step ids are also withdrawn for stepless rows and on hosts that had no steps, and the host's
// answers are ignored.
void UnRegisterExternalFunctions() {
  const auto table = functionTable();
  for (auto row = table.rbegin(); row != table.rend(); ++row) {
    UnRegisterExternalFunction(row->id);
    UnregisterCustomScriptStep(static_cast<fmx::int16>(kScriptStepOffset + row->id));
  }
}

fmx::ErrorCode RegisterExternalFunction(fmx::int16 id, fmx::int16 min, fmx::int16 max,
                                        fmx::uint32 flags, fmx::ExternalFunction function) {
  return registerFunction(id, min, max, flags, function, "");
}

fmx::ErrorCode RegisterExternalFunctionEx(fmx::int16 id, fmx::int16 min, fmx::int16 max,
                                          fmx::uint32 flags, fmx::ExternalFunction function,
                                          std::string_view documentation) {
  return registerFunction(id, min, max, flags, function, documentationComment(documentation));
}

fmx::ErrorCode RegisterCustomScriptStep(fmx::int16 extensionVersion, fmx::int16 stepId,
                                        std::string_view name, std::string_view definition,
                                        std::string_view description,
                                        fmx::ExternalFunction function) {
  // Returning kNoError here lets callers treat "no step to register" as success.
  if (extensionVersion < kScriptStepVersion || name.empty() || definition.empty())
    return fmx::kNoError;
  const fmx::TextUniquePtr nameText = cFMUtils::getUTF16data(std::string(name));
  const fmx::TextUniquePtr definitionText = cFMUtils::getUTF16data(std::string(definition));
  const fmx::TextUniquePtr descriptionText = cFMUtils::getUTF16data(std::string(description));
  return fmx::ExprEnv::RegisterScriptStep(kPluginId, stepId, *nameText, *definitionText,
                                          *descriptionText, kScriptStepFlags, function);
}

fmx::ErrorCode UnRegisterExternalFunction(fmx::int16 id) {
  return fmx::ExprEnv::UnRegisterExternalFunction(kPluginId, id);
}

fmx::ErrorCode UnregisterCustomScriptStep(fmx::int16 stepId) {
  return fmx::ExprEnv::UnRegisterScriptStep(kPluginId, stepId);
}

// cut picks the name over the full text. For row 5, string id 105 with cut gives "HBLE_Connect",
// and without cut the whole prototype. An id with no row returns false and leaves text untouched.
bool Do_GetString(fmx::int16 stringId, fmx::Text& text, bool cut) {
  const FunctionRow* row = findFunctionRow(static_cast<fmx::int16>(stringId - kPrototypeStringOffset));
  if (!row) return false;
  const std::string_view prototype = cut ? functionName(row->prototype) : row->prototype;
  text.SetText(*cFMUtils::getUTF16data(std::string(prototype)));
  return true;
}

}  // namespace hble
