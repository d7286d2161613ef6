#pragma once

// Codes that connecting, sending and receiving answer.
namespace halyon {

inline constexpr int kErrTlsHandshake = -3286;      // also a certificate or key that is unusable
inline constexpr int kErrConnectionRefused = -3260;
inline constexpr int kErrTimedOut = -3259;
inline constexpr int kErrNotConnected = -3256;
inline constexpr int kErrSendTimedOut = -3256;     // the peer did not take a send in time
inline constexpr int kErrAddressInUse = -3247;     // also: no socket could be made
inline constexpr int kErrHostNotFound = -3150;
inline constexpr int kErrNoConnection = -50;
inline constexpr int kErrFinished = -15;            // the connection ended and nothing is queued
inline constexpr int kErrBadHex = -3;               // data or terminator not a hex string
inline constexpr int kErrSendFailed = -1;

}  // namespace halyon
