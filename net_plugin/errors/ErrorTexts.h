#pragma once

#include <cstdint>
#include <string>

#include "net_plugin/errors/ErrorCodes.h"

// The networking plug-in's error texts, shared by every part of it.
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

// The text of a connection or server code, or `defaultText` for a code without one.
std::string errMsgFromCode(int code, std::string defaultText);

// The plug-in's default message of a code: the support library's table with the plug-in's own
// rows.
std::string getErrorMessage(std::int16_t code);

// Adds the plug-in's own rows to the support library's default messages, so that a last error
// stored without a message gets them too. Done at start-up; repeating it is harmless.
void installErrorMessages();

}  // namespace halyon
