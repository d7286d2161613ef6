#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fmx/FMX.h"

// The parameter checks of the external functions. Each answers true when the value passes;
// on refusal it records -50 with its message as the PluginApi's last error, sets the result
// to "?" and answers false, and the function then returns without calling the BLE side.
namespace hble {

inline constexpr std::int64_t kParameterError = -50;

bool isCorrectNumberOfParameters(const fmx::DataVect& parameters, fmx::Data& result,
                                 fmx::uint32 min, fmx::uint32 max);
// "utf-8", "uint8" or "hex" in any letter case.
bool isCorrectFormat(const std::string& format, fmx::Data& result);
// Finite and not below 0: JSON cannot carry an infinite or NaN timeout, and no deadline can be
// computed from one.
bool isCorrectTimeout(double timeout, fmx::Data& result);
bool isCorrectPort(std::int32_t port, fmx::Data& result);
// An empty name passes; any other must name a script of the file (ignoring letter case).
bool isCorrectScriptName(const std::string& name, const std::string& fileName, fmx::Data& result,
                         const fmx::ExprEnv& environment);
// The script named by `key` in an options text ("key=value" lines), found anywhere in the
// text ignoring letter case; no options, no such key or an empty value pass.
bool isCorrectScriptNameInOptions(const std::optional<std::string>& options, std::string_view key,
                                  const std::string& fileName, fmx::Data& result,
                                  const fmx::ExprEnv& environment);
// Every event script that a local profile names must be a script of the current file, with
// its exact letter case. A text that is not a profile passes: the BLE side reports it.
bool validScriptsInProfile(const std::string& profile, fmx::Data& result,
                           const fmx::ExprEnv& environment);

// The name of the file that runs the calculation, with its extension; empty when unknown.
std::string getCurrentFileName(const fmx::ExprEnv& environment);

// Sets the result to "?" when the PluginApi's last error is not 0.
void handlePluginError(fmx::Data& result);

}  // namespace hble
