/*
 * Answers Hyon_Set. Two selectors act on the plugin or the host application and need only a value,
 * while encoding and max-connections change a connection or server named by the second parameter.
 * Bad parameters or an unknown ID come back as a code in the result rather than through
 * reportError. On a server host the change goes to the server helper as a request, and no local
 * lookup is made.
 */
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "hostapp/HostApplication.h"
#include "net_plugin/connections/Registry.h"
#include "net_plugin/encoding/DataEncoding.h"
#include "net_plugin/errors/ErrorTexts.h"
#include "net_plugin/functions/ExternalFunctions.h"
#include "net_plugin/functions/FunctionSupport.h"
#include "net_plugin/options/TextHelpers.h"
#include "net_plugin/options/Validators.h"
#include "net_plugin/registration/InlineDocumentation.h"
#include "net_plugin/registration/Registration.h"
#include "net_plugin/servermode/AllowList.h"
#include "net_plugin/servermode/HelperRequests.h"
#include "net_plugin/servermode/ServerHost.h"
#include "net_plugin/servers/Server.h"

namespace halyon {
namespace {

constexpr std::size_t kSettingBytes = 255;

// Builds a Text from the name and compares it with the selector as fmx::Text compares, with no
// lowercasing beforehand.
bool selectorIs(const fmx::Text& selector, const char* name) {
  fmx::Text text;
  text.Assign(name);
  return selector == text;
}

void setInlineDocumentation(const fmx::DataVect& parameters, fmx::Data& result) {
  std::string value = parameterText(parameters, 1);
  // Only the first 255 bytes are compared, and exactly "off" turns the documentation off; any
  // other value, "OFF" included, turns it on.
  if (value.size() > kSettingBytes) value.resize(kSettingBytes);
  if (value == "off") {
    turnOffInlineDoc();
  } else {
    turnOnInlineDoc();
  }
  // The host shows the change only once everything is registered again.
  ReRegisterExternalFunctions();
  setTextResult(result, getHumanReadableState());
}

void setFrontmost(const fmx::DataVect& parameters, fmx::Data& result) {
  fmx::Text value = parameters.AtAsText(1);
  value.Lowercase();
  const std::string wanted = StringFromFmText(value);
  // The value is lowercased, but only "1" and "0" are accepted; any other answers kErrParameters
  // and changes nothing.
  if (wanted == "1") {
    hostapp::bringToFront();
  } else if (wanted == "0") {
    hostapp::bringToBack();
  } else {
    setNumberResult(result, kErrParameters);
    return;
  }
  setNumberResult(result, 0);
}

void setOnServerHelper(const nlohmann::json& request, fmx::Data& result, const fmx::ExprEnv& env) {
  int code = 0;
  askServerHelper(request, code, result, env);
  // A negative code has already been recorded with the helper's message and has left the result;
  // otherwise the result is "0".
  if (code >= 0) setTextResult(result, "0");
}

}  // namespace

// Hyon_Set ( selector ; value | connectionOrServerID ; [newValue] )
fmx::ErrorCode Hyon_Set(fmx::int16, const fmx::ExprEnv& env, const fmx::DataVect& parameters,
                        fmx::Data& result) {
  clearLastError(result, env);
  if (!isFunctionAllowed("Hyon_Set", env, result)) return fmx::kNoError;
  // Every selector needs at least a second parameter.
  if (parameters.Size() < 2) {
    setNumberResult(result, kErrParameters);
    return fmx::kNoError;
  }
  const fmx::Text& selector = parameters.AtAsText(0);
  if (selectorIs(selector, "inlineDocumentation")) {
    setInlineDocumentation(parameters, result);
    return fmx::kNoError;
  }
  if (selectorIs(selector, "frontmost")) {
    setFrontmost(parameters, result);
    return fmx::kNoError;
  }
  // This stays the result for an unknown selector or a missing third parameter.
  setNumberResult(result, kErrParameters);
  if (parameters.Size() < 3) return fmx::kNoError;

  const bool onServer = is_on_server();
  std::shared_ptr<Connection> connection;
  std::shared_ptr<Server> server;
  if (!onServer) {
    // IDs that are not positive or lie beyond int give key 0 and find nothing; a connection is
    // looked up first, and a server only when no connection matches.
    const long id = parameterNumber(parameters, 1);
    const int key = id > 0 && id <= INT32_MAX ? static_cast<int>(id) : 0;
    if (key > 0) connection = findConnection(key);
    if (key > 0 && !connection) server = findServer(key);
    if (!connection && !server) {
      setNumberResult(result, kErrNotConnected);
      return fmx::kNoError;
    }
  }

  if (selectorIs(selector, "encoding")) {
    int encoding = kEncodingUtf8;
    // An invalid encoding falls back to UTF-8 rather than failing.
    if (!is_encoding(parameters.At(2), encoding)) encoding = kEncodingUtf8;
    if (onServer) {
      setOnServerHelper(setEncodingRequest(encoding), result, env);
      return fmx::kNoError;
    }
    if (connection) connection->setEncoding(encoding);
    if (server) server->encoding = encoding;
    setNumberResult(result, 0);
  } else if (selectorIs(selector, "max-connections")) {
    const long maximum = parameterNumber(parameters, 2);
    if (onServer) {
      setOnServerHelper(setMaxConnectionsRequest(maximum), result, env);
      return fmx::kNoError;
    }
    // Only a server holds a maximum; a connection ID changes nothing and still answers "0".
    if (server) {
      // Held within int, so 5000000000 becomes 2147483647 rather than wrapping.
      server->maxConnections = static_cast<int>(std::clamp<long>(maximum, INT32_MIN, INT32_MAX));
    }
    setTextResult(result, "0");
  }
  return fmx::kNoError;
}

}  // namespace halyon
