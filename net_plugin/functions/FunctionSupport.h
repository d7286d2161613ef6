#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fmx/FMX.h"

// What the external functions share: reading parameters, writing results, the last error, and
// the exchange with the server helper on a server host.
namespace halyon {

// The parameter's text as UTF-8.
std::string parameterText(const fmx::DataVect& parameters, fmx::uint32 index);

// The leading decimal integer of the text (after spaces, with an optional sign); false when the
// text does not begin with one. Text after the number is ignored.
bool leadingInteger(const std::string& text, long& value);

// The parameter as a whole number: its number, or the leading integer of its text (0 when it
// has none).
long parameterNumber(const fmx::DataVect& parameters, fmx::uint32 index);

// The parameter as a port number: its whole number, held within the range of int, so that a
// port beyond that range stays out of range instead of wrapping round to another one.
int parameterPort(const fmx::DataVect& parameters, fmx::uint32 index);

// A success: last error 0 with "No error", and the result "0".
void clearLastError(fmx::Data& result, const fmx::ExprEnv& env);
// A failure: the code and message become the session's last error; the result is "?".
void reportError(int code, const std::string& message, fmx::Data& result, const fmx::ExprEnv& env);

void setNumberResult(fmx::Data& result, long value);
void setTextResult(fmx::Data& result, const std::string& utf8);

// The calling file's name (Get ( FileName )), and its script names as the text the host gives
// (separated by carriage returns) and as a list.
struct CallerScripts {
  std::string fileName;
  std::string scriptsText;
  std::vector<std::string> scriptNames;
};
CallerScripts callerScripts(const fmx::ExprEnv& env);

// Hands a request to the server helper. The reply's code (or the exchange's own) comes back in
// `code`; a negative one has been recorded as the last error with the reply's message.
nlohmann::json askServerHelper(const nlohmann::json& request, int& code, fmx::Data& result,
                               const fmx::ExprEnv& env);

}  // namespace halyon
