#pragma once

#include <string>

#include "fmx/FMX.h"

// Registering the plug-in's functions and script steps with the host, and withdrawing them.
namespace halyon {

// Registers every row of the registration table for a host of that extension version: from 55
// on with help comments (while inline documentation is on), from 57 on with script steps. Every
// result is checked; when one fails, every item registered so far and the failing one are
// withdrawn and the answer is false.
bool RegisterExternalFunctions(fmx::int16 extensionVersion);
// Withdraws every function and step, ignoring the host's answers.
void UnRegisterExternalFunctions();
// Withdraws and registers everything again for the host of the latest call, so that a change of
// inline documentation shows.
bool ReRegisterExternalFunctions();

// The one-item calls. Names and prototypes are the localized strings of the function ids.
fmx::ErrorCode RegisterExternalFunction(fmx::int16 id, fmx::int16 minParameters,
                                        fmx::int16 maxParameters, fmx::uint32 flags,
                                        fmx::ExternalFunction handler);
fmx::ErrorCode RegisterExternalFunctionEx(fmx::int16 id, fmx::int16 minParameters,
                                          fmx::int16 maxParameters, fmx::uint32 flags,
                                          fmx::ExternalFunction handler, const std::string& help);
// 0 without registering for a host before extension version 57 or an empty name or definition.
fmx::ErrorCode RegisterCustomScriptStep(fmx::int16 extensionVersion, fmx::int16 stepId,
                                        const std::string& name, const std::string& definition,
                                        const std::string& description,
                                        fmx::ExternalFunction handler);
void UnRegisterExternalFunction(fmx::int16 id);
void UnregisterCustomScriptStep(fmx::int16 stepId);

// What every registered function and step calls: the handler of the table row of `id`, with
// the row's function id, kept from letting an exception reach the host.
fmx::ErrorCode callRegisteredHandler(fmx::int16 id, const fmx::ExprEnv& env,
                                     const fmx::DataVect& parameters, fmx::Data& result);

}  // namespace halyon
