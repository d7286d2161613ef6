#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fmx/FMX.h"

namespace fm_support {

// The last error of each FileMaker session, and the default messages of error codes.
// Sessions of a server host call in concurrently, so the store is guarded.

struct LastError {
  std::int32_t code = 0;
  std::string message;
};

// Writes the result of an external function and remembers the session's last error:
// a failure (code not 0) gives the result "?" and stores code and message (the default message
// when the message is empty and useDefaultMessage is set); a success gives the message itself
// as the result ("0" for an empty message with useDefaultMessage) and, with storeNoError,
// stores 0 and "No error".
void setLastError(std::int16_t code, std::string message, fmx::Data& result,
                  const fmx::ExprEnv& env, bool storeNoError, bool useDefaultMessage);

// The session's last code in decimal, "0" when it has none.
void getLastErrorCode(const fmx::ExprEnv& env, fmx::Data& result);
// The session's last message, "No error" when it has none.
void getLastErrorMessage(const fmx::ExprEnv& env, fmx::Data& result);

// The default message of a code: a row a plug-in added, else the shared table.
std::string getErrorMessage(std::int16_t code);

// One more row of the default messages.
struct ErrorMessageRow {
  std::int16_t code;
  std::string_view message;
};

// Adds rows to the default messages of this plug-in; a row for a code already there replaces
// its message. The library is linked into each plug-in module with its symbols kept inside, so
// rows one plug-in adds are never seen by another. The rows' texts must outlive the plug-in
// (string literals).
void addErrorMessages(std::span<const ErrorMessageRow> rows);

}  // namespace fm_support
