/*
 * The helper's routes and the text of its requests and answers. routes() builds the table once.
 * The helper finds a route by path, reads its members with readArguments, runs it with call and
 * wraps the outcome in encodeEnvelope. A client builds bodies with encodeBody and reads answers
 * with decodeEnvelope or decodeScript. Arguments keeps the members as a short list of name and
 * value pairs with unique names.
 */
#include "ble_api/Protocol.h"

#include "ble_api/JSONReaders.h"
#include "ble_api/JSONText.h"

namespace ble::protocol {
namespace {

using nlohmann::json;
using T = JsonType;
using Args = Arguments;

// Compact, members sorted by name, non-ASCII as UTF-8, invalid UTF-8 replaced.
std::string compact(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The code as the protocol carries it: a 32-bit signed integer.
std::int32_t protocolCode(std::int64_t code) {
  // Only the low 32 bits are kept, read as a signed number: 4294967295 becomes -1, and 4294967301
  // (2^32 + 5) becomes 5.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(code));
}

bool hasMember(const json& body, const char* key) {
  // A body that is not an object counts as having no members, so its optional members are skipped.
  return body.is_object() && body.contains(key);
}

// clang-format off
std::vector<Route> routeTable() {
  // "/version" and "/dequeueScriptIfTime" set neither handler, so call() on them only answers
  // kOkResult.
  return {
    {.method = "GET", .path = "/version", .members = {}, .answer = Answer::plainText},
    {.method = "POST", .path = "/dequeueScriptIfTime", .members = {}, .answer = Answer::script},
    {.method = "POST", .path = "/setLastError",
     .members = {{"code", T::integer}, {"message", T::string}},
     .answer = Answer::status,
     .status = [](PluginApi& api, const Args& a) {
       // The message member is required, so the message is always passed as a string and never as
       // nothing.
       api.setLastError(a.integer("code"), a.text("message"));
     }},
    {.method = "POST", .path = "/getLastError", .members = {}, .answer = Answer::value,
     .value = [](PluginApi& api, const Args&) {
       // Narrowed the same way as the envelope's code.
       return std::to_string(protocolCode(api.getLastError()));
     }},
    {.method = "POST", .path = "/getLastErrorMessage", .members = {}, .answer = Answer::value,
     .value = [](PluginApi& api, const Args&) { return api.getLastErrorMessage(); }},
    {.method = "POST", .path = "/startScan",
     .members = {{"options", T::string}, {"filename", T::string}},
     .answer = Answer::status,
     .status = [](PluginApi& api, const Args& a) {
       api.startScan(a.text("options"), a.text("filename"));
     }},
    {.method = "POST", .path = "/stopScan", .members = {}, .answer = Answer::status,
     .status = [](PluginApi& api, const Args&) { api.stopScan(); }},
    {.method = "POST", .path = "/connect",
     .members = {{"deviceID", T::string}, {"options", T::string}, {"filename", T::string},
                 {"timeout", T::floating}},
     .answer = Answer::status,
     .status = [](PluginApi& api, const Args& a) {
       // The members are read in the body's order (deviceID, options, filename, timeout), which
       // decides the error for the first bad one. The engine takes them in a different order.
       api.connect(a.text("deviceID"), a.text("options"), a.number("timeout"), a.text("filename"));
     }},
    {.method = "POST", .path = "/disconnect", .members = {{"deviceID", T::string}},
     .answer = Answer::status,
     .status = [](PluginApi& api, const Args& a) { api.disconnect(a.text("deviceID")); }},
    {.method = "POST", .path = "/read",
     .members = {{"deviceID", T::string}, {"servID", T::string}, {"charID", T::string},
                 {"format", T::string}, {"timeout", T::floating}},
     .answer = Answer::value,
     .value = [](PluginApi& api, const Args& a) {
       return api.read(a.text("deviceID"), a.text("servID"), a.text("charID"), a.text("format"),
                       a.number("timeout"));
     }},
    {.method = "POST", .path = "/write",
     .members = {{"deviceID", T::string}, {"servID", T::string}, {"charID", T::string},
                 {"value", T::string}, {"format", T::string}, {"timeout", T::floating}},
     .answer = Answer::status,
     .status = [](PluginApi& api, const Args& a) {
       api.write(a.text("deviceID"), a.text("servID"), a.text("charID"), a.text("value"),
                 a.text("format"), a.number("timeout"));
     }},
    {.method = "POST", .path = "/subscribe",
     .members = {{"deviceID", T::string}, {"servID", T::string}, {"charID", T::string},
                 {"script", T::string}, {"format", T::string}, {"timeout", T::floating},
                 {"filename", T::string}},
     .answer = Answer::status,
     .status = [](PluginApi& api, const Args& a) {
       api.subscribe(a.text("deviceID"), a.text("servID"), a.text("charID"), a.text("script"),
                     a.text("format"), a.number("timeout"), a.text("filename"));
     }},
    {.method = "POST", .path = "/startAdvertising", .members = {{"options", T::string}},
     .answer = Answer::status,
     .status = [](PluginApi& api, const Args& a) { api.startAdvertising(a.text("options")); }},
    {.method = "POST", .path = "/stopAdvertising", .members = {}, .answer = Answer::status,
     .status = [](PluginApi& api, const Args&) { api.stopAdvertising(); }},
    {.method = "POST", .path = "/getLocalChar",
     .members = {{"servID", T::string}, {"charID", T::string}, {"format", T::string}},
     .answer = Answer::value,
     .value = [](PluginApi& api, const Args& a) {
       return api.getLocalChar(a.text("servID"), a.text("charID"), a.text("format"));
     }},
    // The body names the value before the format; the engine takes the format first.
    {.method = "POST", .path = "/setLocalChar",
     .members = {{"servID", T::string}, {"charID", T::string}, {"value", T::string},
                 {"format", T::string}},
     .answer = Answer::status,
     .status = [](PluginApi& api, const Args& a) {
       api.setLocalChar(a.text("servID"), a.text("charID"), a.text("format"), a.text("value"));
     }},
    // The presence of "deviceID" alone chooses the form; a present one must be a string.
    {.method = "POST", .path = "/get",
     .members = {{"selector", T::string}, {"deviceID", T::string, /*optional=*/true}},
     .answer = Answer::value,
     .value = [](PluginApi& api, const Args& a) {
       // A deviceID that is present but empty still chooses the device form.
       return a.has("deviceID") ? api.get(a.text("selector"), a.text("deviceID"))
                                : api.get(a.text("selector"));
     }},
    {.method = "POST", .path = "/set",
     .members = {{"selector", T::string}, {"value", T::string},
                 {"deviceID", T::string, /*optional=*/true},
                 {"filename", T::string, false, /*unlessPresent=*/"deviceID"}},
     .answer = Answer::status,
     .status = [](PluginApi& api, const Args& a) {
       // "filename" is read only without "deviceID". For example,
       // {"selector":"s","value":"v","deviceID":"d"} goes to setForDevice with no filename needed,
       // while the same body without deviceID must also carry a filename.
       if (a.has("deviceID")) {
         api.setForDevice(a.text("selector"), a.text("deviceID"), a.text("value"));
       } else {
         api.set(a.text("selector"), a.text("value"), a.text("filename"));
       }
     }},
};
}
// clang-format on

}  // namespace

// A second value for a name replaces the first, so each name appears once. The search is linear,
// which suits a route's few members.
void Arguments::set(std::string_view name, Value value) {
  for (auto& [key, held] : values_) {
    if (key == name) {
      held = std::move(value);
      return;
    }
  }
  values_.emplace_back(std::string(name), std::move(value));
}

const Arguments::Value* Arguments::find(std::string_view name) const {
  for (const auto& [key, held] : values_) {
    if (key == name) return &held;
  }
  return nullptr;
}

bool Arguments::has(std::string_view name) const {
  return find(name) != nullptr;
}

const std::string& Arguments::text(std::string_view name) const {
  // A static empty string, so the returned reference stays valid for an absent member.
  static const std::string none;
  const Value* value = find(name);
  // A value of another type also gives the default: integer() on a member held as a double answers
  // 0.
  const auto* held = value ? std::get_if<std::string>(value) : nullptr;
  return held ? *held : none;
}

std::int32_t Arguments::integer(std::string_view name) const {
  const Value* value = find(name);
  const auto* held = value ? std::get_if<std::int32_t>(value) : nullptr;
  return held ? *held : 0;
}

double Arguments::number(std::string_view name) const {
  const Value* value = find(name);
  const auto* held = value ? std::get_if<double>(value) : nullptr;
  return held ? *held : 0.0;
}

const std::vector<Route>& routes() {
  // Made on first use, so that routes() may be called during static initialisation too.
  static const std::vector<Route> table = routeTable();
  return table;
}

const Route* findRoute(std::string_view path) {
  for (const Route& route : routes()) {
    // Only the path is compared; the route's method is not checked here.
    if (path == route.path) return &route;
  }
  return nullptr;
}

Arguments readArguments(const Route& route, const json& body) {
  Arguments arguments;
  for (const Member& member : route.members) {
    // unlessPresent looks at the members already read, not at the body, so the optional member it
    // names must come earlier in the route's list.
    if (member.optional && !hasMember(body, member.name)) continue;
    if (member.unlessPresent != nullptr && arguments.has(member.unlessPresent)) continue;
    switch (member.type) {
      // A reader's exception leaves the function, and the members read so far are dropped.
      case JsonType::string: arguments.set(member.name, NSStringFromJSON(body, member.name)); break;
      case JsonType::integer: arguments.set(member.name, IntFromJSON(body, member.name)); break;
      case JsonType::floating: arguments.set(member.name, DoubleFromJSON(body, member.name)); break;
    }
  }
  return arguments;
}

std::string encodeBody(const Route& route, const Arguments& arguments) {
  json body = json::object();
  for (const Member& member : route.members) {
    // Absent members are left out: a get without deviceID sends only the selector.
    if (!arguments.has(member.name)) continue;
    switch (member.type) {
      case JsonType::string: body[member.name] = arguments.text(member.name); break;
      case JsonType::integer: body[member.name] = arguments.integer(member.name); break;
      case JsonType::floating: body[member.name] = arguments.number(member.name); break;
    }
  }
  return compact(body);
}

std::string call(const Route& route, PluginApi& api, const Arguments& arguments) {
  // If a route set both handlers, the value handler would run and the status one would not.
  if (route.value != nullptr) return route.value(api, arguments);
  if (route.status != nullptr) route.status(api, arguments);
  return kOkResult;
}

std::string encodeEnvelope(const Outcome& outcome, const std::string& result) {
  // Written piece by piece rather than through a JSON value, so that a result of many
  // megabytes (the "devices" document) is not copied first; members in the protocol's order.
  std::string text = "{\"lastError\":";
  // The 64 bytes cover the fixed member names and the code. The extra eighth of the result allows
  // for escapes. This is only an estimate; the string still grows if escaping needs more.
  text.reserve(64 + outcome.message.size() + result.size() + result.size() / 8);
  // Narrowed to 32 bits, so a code outside that range decodes as a different number.
  text += std::to_string(protocolCode(outcome.code));
  text += ",\"lastErrorMessage\":";
  appendJSONString(text, outcome.message);
  text += ",\"result\":";
  appendJSONString(text, result);
  text += '}';
  return text;
}

std::optional<Envelope> decodeEnvelope(const std::string& text) {
  // With exceptions off, text that is not JSON parses to a discarded value. That value is not an
  // object, so the answer is nothing.
  const json envelope = json::parse(text, nullptr, false);
  if (!envelope.is_object()) return std::nullopt;
  const auto code = envelope.find("lastError");
  const auto message = envelope.find("lastErrorMessage");
  const auto result = envelope.find("result");
  // An integer check, so a code written as 5.0 is refused.
  if (code == envelope.end() || !code->is_number_integer() || message == envelope.end() ||
      !message->is_string() || result == envelope.end() || !result->is_string()) {
    return std::nullopt;
  }
  return Envelope{Outcome{code->get<std::int64_t>(), message->get<std::string>()},
                  result->get<std::string>()};
}

std::string encodeScript(const std::optional<QueuedScript>& script) {
  // Without a script the answer is the JSON literal null.
  if (!script) return "null";
  const json object = {{"fileName", script->fileName},
                       {"parameters", script->parameters},
                       {"scriptName", script->scriptName}};
  return compact(object);
}

std::optional<QueuedScript> decodeScript(const std::string& text) {
  // Text that is not JSON and a null answer both give nothing here; decodeScriptValue lets a
  // caller tell them apart.
  return decodeScriptValue(json::parse(text, nullptr, false));
}

std::optional<QueuedScript> decodeScriptValue(const json& object) {
  if (!object.is_object()) return std::nullopt;
  QueuedScript script;
  // Each name is paired with the field it fills. A member that is missing or is not a string
  // refuses the whole script, and extra members are ignored.
  for (auto [name, field] :
       {std::pair{"fileName", &script.fileName}, std::pair{"parameters", &script.parameters},
        std::pair{"scriptName", &script.scriptName}}) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    *field = found->get<std::string>();
  }
  return script;
}

}  // namespace ble::protocol
