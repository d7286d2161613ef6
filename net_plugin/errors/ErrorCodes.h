#pragma once

// The networking plug-in's codes, each defined here once, for every part of the plug-in.
namespace halyon {

inline constexpr int kErrTlsHandshake = -3286;  // also a certificate, key or authority unusable
inline constexpr int kErrConnectionRefused = -3260;
inline constexpr int kErrTimedOut = -3259;
inline constexpr int kErrSocketApi = -3257;
inline constexpr int kErrNotConnected = -3256;
// No socket, a port in use, a multicast group not joined.
inline constexpr int kErrAddressInUse = -3247;
inline constexpr int kErrInvalidServerId = -3218;  // no server has the id
inline constexpr int kErrHostNotFound = -3150;
inline constexpr int kErrSolutionXmlNotLoaded = -52;
inline constexpr int kErrParameters = -50;
inline constexpr int kErrScriptNameMissingAtRun = -21;
inline constexpr int kErrScriptNameEmpty = -20;  // an empty script or file name
inline constexpr int kErrFinished = -15;  // the connection ended and nothing is queued
inline constexpr int kErrConnectionQuit = -14;
inline constexpr int kErrBadHex = -3;  // data or terminator not a hex string
inline constexpr int kErrServerOnly = -2;
inline constexpr int kErrServerHelperSilent = -1;
inline constexpr int kErrServerHelperReply = -9999;
inline constexpr int kErrNotAllowedOnServer = 24099;

// Other causes that carry the value of a code above, named apart for what they mean.
// A send the peer did not take in time: the connection has ended.
inline constexpr int kErrSendTimedOut = kErrNotConnected;
// A server's socket that does not listen.
inline constexpr int kErrServerListen = kErrNotConnected;
// A write that failed: the failed write's own -1.
inline constexpr int kErrSendFailed = kErrServerHelperSilent;
// A UDP socket type outside 0 to 2.
inline constexpr int kErrUdpSocketType = kErrServerHelperSilent;
// Every failure to send a datagram.
inline constexpr int kUdpSendFailed = kErrNotConnected;
// An exchange with the server helper: no exchange folder, or no reply in time.
inline constexpr int kHelperUnavailable = kErrServerHelperSilent;
// A reply of the server helper that is not JSON or does not carry its code and message.
inline constexpr int kHelperInvalidReply = kErrServerHelperReply;
// A request for the server helper that cannot be written as JSON text (a payload that is not
// UTF-8).
inline constexpr int kHelperRequestNotText = kErrParameters;

}  // namespace halyon
