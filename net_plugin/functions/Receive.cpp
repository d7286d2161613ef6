/*
 * Answers Hyon_Receive: the optional parameters are sorted into encoding, terminator and timeout
 * by what each value can be, then text is read from the connection named by the first parameter.
 * On a server host the settings go to the server helper instead, and that exchange leaves the
 * result. A missing connection gives empty text with the last error set; a failed read also gives
 * empty text.
 */
#include <algorithm>

#include "net_plugin/connections/Registry.h"
#include "net_plugin/errors/ErrorTexts.h"
#include "net_plugin/functions/ExternalFunctions.h"
#include "net_plugin/functions/FunctionSupport.h"
#include "net_plugin/options/TextHelpers.h"
#include "net_plugin/options/Validators.h"
#include "net_plugin/servermode/AllowList.h"
#include "net_plugin/servermode/HelperRequests.h"
#include "net_plugin/servermode/ServerHost.h"

namespace halyon {
namespace {

// The optional parameters, told apart by what each value can be.
struct ReceiveSettings {
  // Each field keeps its default when no parameter fills it.
  int encoding = -1;
  fmx::Text terminator;
  bool terminatorGiven = false;
  long timeout = -1;
};

void takeTerminator(const fmx::Data& value, ReceiveSettings& settings) {
  settings.terminator = value.GetAsText();
  settings.terminatorGiven = true;
}

// A value that cannot be a timeout is dropped, and any timeout set earlier stays.
bool takeTimeout(const fmx::DataVect& parameters, fmx::uint32 index, ReceiveSettings& settings) {
  if (!can_be_timeout(parameters.At(index))) return false;
  settings.timeout = parameterNumber(parameters, index);
  return true;
}

ReceiveSettings readSettings(const fmx::DataVect& parameters) {
  ReceiveSettings settings;
  const fmx::uint32 count = parameters.Size();
  if (count >= 2) {
    const fmx::Data& second = parameters.At(1);
    // The second parameter is tried as an encoding first (is_encoding is handed the field to
    // fill), then as a terminator, then as a timeout; a terminator or timeout from a later
    // parameter replaces the one it set.
    if (!is_encoding(second, settings.encoding)) {
      if (can_be_terminator(second)) {
        takeTerminator(second, settings);
      } else {
        takeTimeout(parameters, 1, settings);
      }
    }
  }
  if (count >= 3) {
    if (can_be_terminator(parameters.At(2))) {
      takeTerminator(parameters.At(2), settings);
    } else {
      takeTimeout(parameters, 2, settings);
    }
  }
  // The fourth parameter can only be a timeout.
  if (count >= 4) takeTimeout(parameters, 3, settings);
  return settings;
}

}  // namespace

// Hyon_Receive ( connectionID ; [encoding | terminator | timeout] ; ... )
fmx::ErrorCode Hyon_Receive(fmx::int16, const fmx::ExprEnv& env, const fmx::DataVect& parameters,
                            fmx::Data& result) {
  // Starts from success, so the last error changes only when a later step reports one.
  clearLastError(result, env);
  if (!isFunctionAllowed("Hyon_Receive", env, result)) return fmx::kNoError;
  const long id = parameters.Size() > 0 ? parameterNumber(parameters, 0) : 0;
  const ReceiveSettings settings = readSettings(parameters);

  if (is_on_server()) {
    int code = 0;
    askServerHelper(receiveRequest(settings.encoding, StringFromFmText(settings.terminator),
                                   settings.timeout),
                    code, result, env);
    return fmx::kNoError;
  }
  // IDs that are not positive or lie beyond int find nothing instead of wrapping to another
  // connection.
  const auto connection = id > 0 && id <= INT32_MAX ? findConnection(static_cast<int>(id)) : nullptr;
  if (!connection) {
    reportError(kErrConnectionRefused, ERR_MSG_CONNECT, result, env);
    // Replaces the "?" that reportError left with empty text, while the last error carries the
    // failure.
    setTextResult(result, "");
    return fmx::kNoError;
  }
  // Timeouts above 1,000,000 are held at that value, so any value fits the int that receiveData
  // takes.
  fmx::Text received;
  // Only -1 stands for the connection's timeout; any other negative value waits not at all.
  const int timeout = settings.timeout < -1
                          ? 0
                          : static_cast<int>(std::clamp<long>(settings.timeout, -1, 1'000'000));
  // A failed read discards any partial text and answers empty.
  if (connection->receiveData(received, settings.terminator, settings.terminatorGiven,
                              settings.encoding, timeout) < 0) {
    received = fmx::Text();
  }
  result.SetAsText(received, result.GetLocale());
  return fmx::kNoError;
}

}  // namespace halyon
