#pragma once

#include <cstdint>
#include <string>

// The networking plug-in's error texts and codes, shared by every part of it.
namespace halyon {

inline constexpr const char* ERR_MSG_PARAM = "Plug-in got wrong parameters";
inline constexpr const char* ERR_MSG_CONNECT = "Cannot establish connection";
inline constexpr const char* ERR_MSG_DISCO = "Error while disconnecting";
inline constexpr const char* ERR_MSG_NOTONLIST = "Connection not on a list";
inline constexpr const char* ERR_MSG_RECEIVE = "Failed to receive a message";
inline constexpr const char* ERR_MSG_SEND = "Error while sending a message";
inline constexpr const char* ERR_MSG_SEND_TIMEOUT = "Timed out while sending a message";
inline constexpr const char* ERR_MSG_FMS_ONLY = "This function can be run only on a FM server";
inline constexpr const char* ERR_MSG_NO_HELPER = "Helper App is not responding";
inline constexpr const char* ERR_MSG_HEX = "Data is not a valid hex-string";
inline constexpr const char* ERR_MSG_SERVERID = "Invalid server ID";
inline constexpr const char* ERR_MSG_SERVER_START = "Cannot start a server";
inline constexpr const char* ERR_MSG_SERVER_STOP = "Cannot stop a server";
inline constexpr const char* ERR_MSG_SOCKET = "Socket already in use";
inline constexpr const char* ERR_MSG_CONNID = "Invalid connection ID";
inline constexpr const char* ERR_MSG_CLOSED = "Connection closed";
inline constexpr const char* ERR_MSG_OK = "No error";

// Codes the plug-in reports.
inline constexpr int kErrTlsHandshake = -3286;
inline constexpr int kErrConnectionRefused = -3260;
inline constexpr int kErrTimedOut = -3259;
inline constexpr int kErrSocketApi = -3257;
inline constexpr int kErrNotConnected = -3256;
inline constexpr int kErrAddressInUse = -3247;
inline constexpr int kErrInvalidServerId = -3218;
inline constexpr int kErrHostNotResolved = -3150;
inline constexpr int kErrSolutionXmlNotLoaded = -52;
inline constexpr int kErrParameters = -50;
inline constexpr int kErrEmptyScriptName = -20;
inline constexpr int kErrConnectionFinished = -15;
inline constexpr int kErrConnectionQuit = -14;
inline constexpr int kErrBadHex = -3;
inline constexpr int kErrServerOnly = -2;
inline constexpr int kErrServerHelperSilent = -1;
inline constexpr int kErrServerHelperReply = -9999;
inline constexpr int kErrNotAllowedOnServer = 24099;

// The text of a connection or server code, or `defaultText` for a code without one.
std::string errMsgFromCode(int code, std::string defaultText);

// The plug-in's default message of a code: the support library's table with the plug-in's own
// rows.
std::string getErrorMessage(std::int16_t code);

// Adds the plug-in's own rows to the support library's default messages, so that a last error
// stored without a message gets them too. Done at start-up; repeating it is harmless.
void installErrorMessages();

}  // namespace halyon
