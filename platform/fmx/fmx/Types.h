#pragma once

#include <cstdint>

// Scalar types and codes shared by the host and the plug-ins.
namespace fmx {

using int16 = std::int16_t;
using uint16 = std::uint16_t;
using int32 = std::int32_t;
using uint32 = std::uint32_t;
using int64 = std::int64_t;
using uint64 = std::uint64_t;
using uchar = std::uint8_t;
using unit16 = std::uint16_t;
// Wide enough to hold an address: session ids are one.
using uptr = std::uintptr_t;

// The interface's error type: 0 is success, every other value a failure the host defines.
using ErrorCode = std::int16_t;

inline constexpr ErrorCode kNoError = 0;
// A position, index or size outside the value it refers to.
inline constexpr ErrorCode kErrOutOfRange = 1;
// No host has installed its services (a plug-in called a static registration outside a host).
inline constexpr ErrorCode kErrNoHost = 3;

}  // namespace fmx
