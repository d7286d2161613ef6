#pragma once

#include <string_view>

#include "fmx/FMX.h"

// Registering the external functions and script steps of the function table with the host.
namespace hble {

// Every function (with its documentation comment and script step from extension version 55
// and 57 on). On a refusal everything registered so far is withdrawn, the refused function's
// own registrations included, and the answer is false.
bool RegisterExternalFunctions(fmx::int16 extensionVersion);
// Every function and step of the table, from the highest id down; answers are ignored.
void UnRegisterExternalFunctions();

fmx::ErrorCode RegisterExternalFunction(fmx::int16 id, fmx::int16 min, fmx::int16 max,
                                        fmx::uint32 flags, fmx::ExternalFunction function);
// The same with the documentation comment appended to the prototype the host shows.
fmx::ErrorCode RegisterExternalFunctionEx(fmx::int16 id, fmx::int16 min, fmx::int16 max,
                                          fmx::uint32 flags, fmx::ExternalFunction function,
                                          std::string_view documentation);
// 0 without registering anything below extension version 57 or for an empty name or
// definition.
fmx::ErrorCode RegisterCustomScriptStep(fmx::int16 extensionVersion, fmx::int16 stepId,
                                        std::string_view name, std::string_view definition,
                                        std::string_view description,
                                        fmx::ExternalFunction function);
fmx::ErrorCode UnRegisterExternalFunction(fmx::int16 id);
fmx::ErrorCode UnregisterCustomScriptStep(fmx::int16 stepId);

// The prototype of string id 101 to 115 from the function table, cut before its first "("
// when `cut` is set. False, with the text left alone, for any other string id.
bool Do_GetString(fmx::int16 stringId, fmx::Text& text, bool cut);

}  // namespace hble
