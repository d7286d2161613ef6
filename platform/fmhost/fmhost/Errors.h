#pragma once

#include "fmx/Types.h"

// The codes the stand-in host answers with.
namespace fmhost {

inline constexpr fmx::errcode kErrorFileMissing = 100;
inline constexpr fmx::errcode kErrorScriptMissing = 104;
// A call from a thread other than the host's.
inline constexpr fmx::errcode kErrorWrongThread = 1;
// The calculation could not be read, or a value could not be computed.
inline constexpr fmx::errcode kErrorCalculation = 1200;
inline constexpr fmx::errcode kErrorTooFewParameters = 1201;
inline constexpr fmx::errcode kErrorTooManyParameters = 1202;
inline constexpr fmx::errcode kErrorUnterminatedText = 1206;
inline constexpr fmx::errcode kErrorUnbalancedParentheses = 1207;
// An unknown function or Get argument, or two values without an operator between them.
inline constexpr fmx::errcode kErrorUnknownName = 1208;
// A function or script step under an id (or name) that is taken already.
inline constexpr fmx::errcode kErrorAlreadyRegistered = 1210;
inline constexpr fmx::errcode kErrorNotRegistered = 1211;

}  // namespace fmhost
