/*
 * Implements the fourteen external functions the host calls. HBLE_GUARDED stamps out each exported
 * HBLE_ function, which hands its body to guarded so that every exception is caught. Each body
 * checks the parameter count and values with validators that receive result, then calls the shared
 * PluginApi from api(). It turns the API's answer, or its last error, into the result. Operations
 * with no value of their own go through runWithoutValue, which presets "0" and lets
 * handlePluginError replace it. Optional format and timeout parameters fall back to the PluginApi
 * defaults when they are absent.
 */
#include "ble_plugin_mac/template/Handlers.h"

#include <optional>
#include <string>

#include "ble_api/Errors.h"
#include "ble_plugin_mac/template/Binding.h"
#include "ble_plugin_mac/template/Conversions.h"
#include "ble_plugin_mac/template/Identity.h"
#include "ble_plugin_mac/template/InlineDocumentation.h"
#include "ble_plugin_mac/template/Validators.h"
#include "fm_text/Lowercase.h"

namespace hble {
namespace {

using Body = void (*)(const fmx::ExprEnv& environment, const fmx::DataVect& parameters,
                      fmx::Data& result);

// The one place where a failure inside a function stops: it becomes the result "?" with a
// last error, and the host gets 0 as from every call.
fmx::ErrorCode guarded(Body body, const fmx::ExprEnv& environment,
                       const fmx::DataVect& parameters, fmx::Data& result) noexcept {
  // A normal return means the body has set result itself.
  try {
    body(environment, parameters, result);
    return fmx::kNoError;
  } catch (...) {
  }
  // Each recovery step has its own try, so a throw while recording the error still lets "?" be
  // written, and nothing escapes this noexcept function.
  try {
    api().setLastError(ble::Errors::kUnknownError, ble::Errors::message(ble::Errors::kUnknownError));
  } catch (...) {
  }
  try {
    FMResultFromString("?", result);
  } catch (...) {
  }
  // The host is told there was no error even here; the failure shows only in the result and in the
  // last error.
  return fmx::kNoError;
}

// Callers establish that index exists, through given or the parameter-count check, before calling
// this.
std::string text(const fmx::DataVect& parameters, fmx::uint32 index) {
  return StringFromFmxText(parameters.AtAsText(index));
}

// Gives an empty optional when fewer than index + 1 parameters were passed, for example StartScan
// called with none.
std::optional<std::string> optionalText(const fmx::DataVect& parameters, fmx::uint32 index) {
  if (index >= parameters.Size()) return std::nullopt;
  return text(parameters, index);
}

// With two parameters passed, indices 0 and 1 are given and index 2 is not.
bool given(const fmx::DataVect& parameters, fmx::uint32 index) {
  return index < parameters.Size();
}

// A format parameter, lower-cased; nothing after a refusal.
std::optional<std::string> formatParameter(const fmx::DataVect& parameters, fmx::uint32 index,
                                           fmx::Data& result) {
  // The text is lower-cased before the check, so the check and the BLE side see one spelling
  // whatever case the script used.
  std::string format = fmtext::lowercased(text(parameters, index));
  if (!isCorrectFormat(format, result)) return std::nullopt;
  return format;
}

// A timeout parameter in seconds; nothing after a refusal.
std::optional<double> timeoutParameter(const fmx::DataVect& parameters, fmx::uint32 index,
                                       fmx::Data& result) {
  // The text is parsed as a double, and the accepted range is up to isCorrectTimeout.
  const double timeout = DoubleFromFmxText(parameters.AtAsText(index));
  if (!isCorrectTimeout(timeout, result)) return std::nullopt;
  return timeout;
}

// The shape of every operation without a value: "0", or "?" when it left a last error.
template <class Operation>
void runWithoutValue(fmx::Data& result, Operation&& operation) {
  // The "0" preset comes first, so an operation that leaves no error ends with "0";
  // handlePluginError runs afterwards and may replace it.
  FMResultFromString("0", result);
  operation(api());
  handlePluginError(result);
}

void version(const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
  // The index from FindFMTextInArray picks the answer. Any result other than 1 to 3, including 0
  // for "short", keeps the short version.
  static const char* const gVersionTypes[] = {"short", "long", "platform", "autoupdate"};
  std::string answer = shortVersion();
  switch (FindFMTextInArray(parameters, gVersionTypes, 4)) {
    // The result is the plug-in name, a blank, then the short version.
    case 1: answer = std::string(kPluginName) + " " + shortVersion(); break;
    case 2: answer = pluginBinding().platformName; break;
    case 3: answer = autoUpdateVersion(); break;
    default: break;
  }
  FMResultFromString(answer, result);
}

void startScan(const fmx::ExprEnv& environment, const fmx::DataVect& parameters,
               fmx::Data& result) {
  if (!isCorrectNumberOfParameters(parameters, result, 0, 1)) return;
  const std::string file = getCurrentFileName(environment);
  const std::optional<std::string> options = optionalText(parameters, 0);
  // The onDiscovery script is checked against the current file before scanning, so a bad script
  // name fails before any BLE work.
  if (!isCorrectScriptNameInOptions(options, "onDiscovery", file, result, environment)) return;
  // An absent options parameter is passed as an empty string, together with the current file name.
  runWithoutValue(result, [&](ble::PluginApi& ble) { ble.startScan(options.value_or(""), file); });
}

void stopScan(const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
  if (!isCorrectNumberOfParameters(parameters, result, 0, 0)) return;
  runWithoutValue(result, [](ble::PluginApi& ble) { ble.stopScan(); });
}

void connect(const fmx::ExprEnv& environment, const fmx::DataVect& parameters,
             fmx::Data& result) {
  // Every key is checked in this order, and the first bad script name stops the call.
  static constexpr std::string_view kScriptKeys[] = {
      "onConnect", "onConnectionFailed", "onDisconnect", "onDiscoverServices",
      "onDiscoverCharacteristics"};
  if (!isCorrectNumberOfParameters(parameters, result, 1, 2)) return;
  const std::string file = getCurrentFileName(environment);
  const std::optional<std::string> options = optionalText(parameters, 1);
  for (const std::string_view key : kScriptKeys)
    if (!isCorrectScriptNameInOptions(options, key, file, result, environment)) return;
  // Connect takes no timeout parameter; it always uses the default timeout, read inside the
  // operation.
  const std::string deviceID = text(parameters, 0);
  runWithoutValue(result, [&](ble::PluginApi& ble) {
    ble.connect(deviceID, options.value_or(""), ble.defaultTimeout(), file);
  });
}

void disconnect(const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
  if (!isCorrectNumberOfParameters(parameters, result, 1, 1)) return;
  const std::string deviceID = text(parameters, 0);
  runWithoutValue(result, [&](ble::PluginApi& ble) { ble.disconnect(deviceID); });
}

void startAdvertising(const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
  if (!isCorrectNumberOfParameters(parameters, result, 0, 1)) return;
  const std::string options = optionalText(parameters, 0).value_or("");
  runWithoutValue(result, [&](ble::PluginApi& ble) { ble.startAdvertising(options); });
}

void stopAdvertising(const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
  if (!isCorrectNumberOfParameters(parameters, result, 0, 0)) return;
  runWithoutValue(result, [](ble::PluginApi& ble) { ble.stopAdvertising(); });
}

// This is the answer when the binding has no inline-documentation switch: error kNotImplemented
// and the result "?".
void notImplemented(fmx::Data& result) {
  api().setLastError(ble::Errors::kNotImplemented, "Not implemented");
  FMResultFromString("?", result);
}

// Selectors are matched lower-cased, so "lastError" and "LASTERROR" agree. The selectors handled
// here read plug-in state directly. Any other selector, with or without a deviceID, goes to
// PluginApi::get, and its answer becomes the result unchanged.
void get(const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
  if (!isCorrectNumberOfParameters(parameters, result, 1, 2)) return;
  ble::PluginApi& ble = api();
  const std::string selector = fmtext::lowercased(text(parameters, 0));
  // These two branches set no last error here before reading it.
  if (selector == "lasterror") {
    FMResultFromInt(ble.getLastError(), result);
  } else if (selector == "lasterrormessage") {
    FMResultFromString(ble.getLastErrorMessage(), result);
  } else if (selector == "defaulttimeout") {
    FMResultFromDouble(ble.defaultTimeout(), result);
  } else if (selector == "defaultformat") {
    FMResultFromString(ble.defaultFormat(), result);
  } else if (selector == "helperport") {
    // The last error is reset before answering, so a later lasterror read reports kNoError.
    ble.setLastError(ble::Errors::kNoError, ble::Errors::message(ble::Errors::kNoError));
    FMResultFromInt(ble.getHelperPort(), result);
  } else if (selector == "inlinedocumentation") {
    if (!pluginBinding().hasInlineDocumentationSwitch) return notImplemented(result);
    ble.setLastError(ble::Errors::kNoError, ble::Errors::message(ble::Errors::kNoError));
    FMResultFromString(getInlineDocState(), result);
  } else if (given(parameters, 1)) {
    FMResultFromString(ble.get(selector, text(parameters, 1)), result);
  } else {
    FMResultFromString(ble.get(selector), result);
  }
}

void getLocalCharacteristic(const fmx::ExprEnv&, const fmx::DataVect& parameters,
                            fmx::Data& result) {
  if (!isCorrectNumberOfParameters(parameters, result, 2, 3)) return;
  std::optional<std::string> format;
  // The assignment inside the condition keeps the checked format. A refused format returns at
  // once, leaving result as isCorrectFormat left it.
  if (given(parameters, 2) && !(format = formatParameter(parameters, 2, result))) return;
  ble::PluginApi& ble = api();
  // The answer goes straight into the result, with no "?" mapping here.
  FMResultFromString(ble.getLocalChar(text(parameters, 0), text(parameters, 1),
                                      format ? *format : ble.defaultFormat()),
                     result);
}

// The value is lower-cased ASCII, so "On" and "OFF" are accepted. On success the result is the
// state after the change.
void setInlineDocumentation(const std::string& value, fmx::Data& result) {
  if (!pluginBinding().hasInlineDocumentationSwitch) return notImplemented(result);
  const std::string state = fmtext::lowercasedAscii(value);
  if (state == "on") {
    turnOnInlineDoc();
  } else if (state == "off") {
    turnOffInlineDoc();
  } else {
    api().setLastError(kParameterError, "Inline documentation can only be set on/off");
    FMResultFromString("?", result);
    return;
  }
  FMResultFromString(getInlineDocState(), result);
}

// The last error is cleared and "0" preset before any branch, so each branch only has to report a
// failure.
void set(const fmx::ExprEnv& environment, const fmx::DataVect& parameters, fmx::Data& result) {
  if (!isCorrectNumberOfParameters(parameters, result, 2, 3)) return;
  ble::PluginApi& ble = api();
  ble.setLastError(ble::Errors::kNoError, ble::Errors::message(ble::Errors::kNoError));
  FMResultFromString("0", result);
  const std::string selector = fmtext::lowercased(text(parameters, 0));
  // Three parameters mean a device setting. Selector, deviceID and value go to setForDevice
  // without the checks below.
  if (given(parameters, 2)) {
    ble.setForDevice(selector, text(parameters, 1), text(parameters, 2));
    return handlePluginError(result);
  }
  // With two parameters, the second one is the value.
  const fmx::Text& value = parameters.AtAsText(1);
  if (selector == "defaulttimeout") {
    const double timeout = DoubleFromFmxText(value);
    if (!isCorrectTimeout(timeout, result)) return;
    ble.setDefaultTimeout(timeout);
  } else if (selector == "defaultformat") {
    const std::string format = StringFromFmxText(value);
    if (!isCorrectFormat(format, result)) return;
    ble.setDefaultFormat(format);
  } else if (selector == "helperport") {
    const std::int32_t port = IntFromFmxText(value);
    if (!isCorrectPort(port, result)) return;
    ble.setHelperPort(port);
  } else if (selector == "inlinedocumentation") {
    return setInlineDocumentation(StringFromFmxText(value), result);
  } else {
    // Any other selector goes to PluginApi::set with the current file name. A local profile has
    // its script names checked first.
    const std::string profileOrValue = StringFromFmxText(value);
    if (selector == "localprofile" && !validScriptsInProfile(profileOrValue, result, environment))
      return;
    ble.set(selector, profileOrValue, getCurrentFileName(environment));
  }
  // A refused check has already returned before this point; this turns a last error left by a
  // setter into the result.
  handlePluginError(result);
}

void setLocalCharacteristic(const fmx::ExprEnv&, const fmx::DataVect& parameters,
                            fmx::Data& result) {
  if (!isCorrectNumberOfParameters(parameters, result, 3, 4)) return;
  std::optional<std::string> format;
  if (given(parameters, 3) && !(format = formatParameter(parameters, 3, result))) return;
  runWithoutValue(result, [&](ble::PluginApi& ble) {
    ble.setLocalChar(text(parameters, 0), text(parameters, 1),
                     format ? *format : ble.defaultFormat(), text(parameters, 2));
  });
}

void subscribe(const fmx::ExprEnv& environment, const fmx::DataVect& parameters,
               fmx::Data& result) {
  // Four to six parameters: deviceID, service, characteristic and onNotify, then an optional
  // format and an optional timeout.
  if (!isCorrectNumberOfParameters(parameters, result, 4, 6)) return;
  const std::string file = getCurrentFileName(environment);
  const std::string onNotify = text(parameters, 3);
  // The script name is checked before any other parameter is read.
  if (!isCorrectScriptName(onNotify, file, result, environment)) return;
  // Without a script there is nothing to format: the format parameter is not read.
  std::optional<std::string> format;
  if (given(parameters, 4) && !onNotify.empty() &&
      !(format = formatParameter(parameters, 4, result)))
    return;
  std::optional<double> timeout;
  if (given(parameters, 5) && !(timeout = timeoutParameter(parameters, 5, result))) return;
  // Any format or timeout left absent is replaced by the API default inside the operation.
  runWithoutValue(result, [&](ble::PluginApi& ble) {
    ble.subscribe(text(parameters, 0), text(parameters, 1), text(parameters, 2), onNotify,
                  format ? *format : ble.defaultFormat(),
                  timeout ? *timeout : ble.defaultTimeout(), file);
  });
}

void read(const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
  // Read returns a value, so it calls the API directly rather than through runWithoutValue, and
  // the text from read becomes the result.
  if (!isCorrectNumberOfParameters(parameters, result, 3, 5)) return;
  std::optional<std::string> format;
  if (given(parameters, 3) && !(format = formatParameter(parameters, 3, result))) return;
  std::optional<double> timeout;
  if (given(parameters, 4) && !(timeout = timeoutParameter(parameters, 4, result))) return;
  ble::PluginApi& ble = api();
  FMResultFromString(ble.read(text(parameters, 0), text(parameters, 1), text(parameters, 2),
                              format ? *format : ble.defaultFormat(),
                              timeout ? *timeout : ble.defaultTimeout()),
                     result);
}

void write(const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
  if (!isCorrectNumberOfParameters(parameters, result, 4, 6)) return;
  std::optional<std::string> format;
  if (given(parameters, 4) && !(format = formatParameter(parameters, 4, result))) return;
  std::optional<double> timeout;
  // For "DontWait", 0.0 is assigned directly without going through isCorrectTimeout.
  if (given(parameters, 5)) {
    // "DontWait" writes without waiting for the peripheral's response.
    if (fmtext::lowercased(text(parameters, 5)) == "dontwait")
      timeout = 0.0;
    else if (!(timeout = timeoutParameter(parameters, 5, result)))
      return;
  }
  runWithoutValue(result, [&](ble::PluginApi& ble) {
    ble.write(text(parameters, 0), text(parameters, 1), text(parameters, 2), text(parameters, 3),
              format ? *format : ble.defaultFormat(), timeout ? *timeout : ble.defaultTimeout());
  });
}

}  // namespace

// Defines one exported function per body. The host's function id is ignored, and guarded keeps
// exceptions from crossing the noexcept boundary.
#define HBLE_GUARDED(name, body)                                                              \
  fmx::ErrorCode name(fmx::int16, const fmx::ExprEnv& environment,                          \
                      const fmx::DataVect& parameters, fmx::Data& result) noexcept {        \
    return guarded(body, environment, parameters, result);                                  \
  }

// Each name here must match a declaration in Handlers.h and the handler field of a row in the
// function table.
HBLE_GUARDED(HBLE_Version, version)
HBLE_GUARDED(HBLE_StartScan, startScan)
HBLE_GUARDED(HBLE_StopScan, stopScan)
HBLE_GUARDED(HBLE_Connect, connect)
HBLE_GUARDED(HBLE_Disconnect, disconnect)
HBLE_GUARDED(HBLE_StartAdvertising, startAdvertising)
HBLE_GUARDED(HBLE_StopAdvertising, stopAdvertising)
HBLE_GUARDED(HBLE_Get, get)
HBLE_GUARDED(HBLE_GetLocalCharacteristic, getLocalCharacteristic)
HBLE_GUARDED(HBLE_Set, set)
HBLE_GUARDED(HBLE_SetLocalCharacteristic, setLocalCharacteristic)
HBLE_GUARDED(HBLE_Subscribe, subscribe)
HBLE_GUARDED(HBLE_Read, read)
HBLE_GUARDED(HBLE_Write, write)

#undef HBLE_GUARDED

}  // namespace hble
