#pragma once

#include "fmx/Types.h"

// The codes the stand-in host answers with.
namespace fmhost {

inline constexpr fmx::ErrorCode kErrorFileMissing = 100;
inline constexpr fmx::ErrorCode kErrorScriptMissing = 104;
// A call from a thread other than the host's.
inline constexpr fmx::ErrorCode kErrorWrongThread = 1;
// The calculation could not be read, or a value could not be computed.
inline constexpr fmx::ErrorCode kErrorCalculation = 1200;
inline constexpr fmx::ErrorCode kErrorTooFewParameters = 1201;
inline constexpr fmx::ErrorCode kErrorTooManyParameters = 1202;
inline constexpr fmx::ErrorCode kErrorUnterminatedText = 1206;
inline constexpr fmx::ErrorCode kErrorUnbalancedParentheses = 1207;
// An unknown function or Get argument, or two values without an operator between them.
inline constexpr fmx::ErrorCode kErrorUnknownName = 1208;
// A function or script step under an id (or name) that is taken already.
inline constexpr fmx::ErrorCode kErrorAlreadyRegistered = 1210;
inline constexpr fmx::ErrorCode kErrorNotRegistered = 1211;

}  // namespace fmhost
