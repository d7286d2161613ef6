#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ble_api/PluginApi.h"

// The helper's HTTP protocol as data: its routes, the members of each request body, and the
// answers. The helper serves its routes from this table; a client builds its requests from it
// and reads the answers with it.
namespace ble::protocol {

// Result text of an operation that returns no value.
inline constexpr const char* kOkResult = "0";
// The last error every refused request (status 400 or 500) leaves, and its answer's result.
inline constexpr std::int64_t kBadRequestCode = -300;
inline constexpr const char* kBadRequestMessage = "Helper App received bad request";
inline constexpr const char* kBadResult = "?";

enum class JsonType { string, integer, floating };

// A member of a request body.
struct Member {
  const char* name;
  JsonType type;
  // Read only when the body has it: its presence chooses the operation's form.
  bool optional = false;
  // Not read when the body has this (optional) member: it belongs to the other form.
  const char* unlessPresent = nullptr;
};

// The members of one request, read or to be sent.
class Arguments {
 public:
  using Value = std::variant<std::string, std::int32_t, double>;

  void set(std::string_view name, Value value);
  bool has(std::string_view name) const;
  // The member's value; empty, 0 or 0.0 when it is absent or of another type.
  const std::string& text(std::string_view name) const;
  std::int32_t integer(std::string_view name) const;
  double number(std::string_view name) const;

 private:
  const Value* find(std::string_view name) const;

  std::vector<std::pair<std::string, Value>> values_;
};

enum class Answer {
  plainText,  // the text itself as text/plain, no envelope (GET "/version")
  script,     // the next queued script as an object, or null; no envelope
  value,      // the envelope, whose result is the operation's text
  status,     // the envelope, whose result is "0"
};

struct Route {
  const char* method;  // "GET" or "POST"
  const char* path;
  // In the order they are read: the first refused one names the error.
  std::vector<Member> members;
  Answer answer;
  // The facade operation of a value route, and of a status route.
  std::string (*value)(PluginApi& api, const Arguments& arguments) = nullptr;
  void (*status)(PluginApi& api, const Arguments& arguments) = nullptr;
};

// Every route, in the order the helper registers them.
const std::vector<Route>& routes();
// The route of `path`, or nothing.
const Route* findRoute(std::string_view path);

// Reads the route's members from a parsed body, in the route's order. Throws the readers'
// std::invalid_argument (JSONReaders.h) for the first member that is missing or of another
// type, as the helper reports it.
Arguments readArguments(const Route& route, const nlohmann::json& body);
// The body a client sends: the route's members that `arguments` holds, compact, members
// sorted, every floating-point number written with a fraction.
std::string encodeBody(const Route& route, const Arguments& arguments);

// Calls the route's operation with its members; answers the result text.
std::string call(const Route& route, PluginApi& api, const Arguments& arguments);

// The answer of the envelope routes.
struct Envelope {
  Outcome outcome;
  std::string result;
};
// Compact, members in the order "lastError", "lastErrorMessage", "result"; the code as a
// 32-bit signed integer; non-ASCII as UTF-8 and invalid UTF-8 replaced.
std::string encodeEnvelope(const Outcome& outcome, const std::string& result);
// Nothing when the text is not an envelope.
std::optional<Envelope> decodeEnvelope(const std::string& text);

// The answer of "/dequeueScriptIfTime".
struct QueuedScript {
  std::string fileName;
  std::string parameters;
  std::string scriptName;
  bool operator==(const QueuedScript&) const = default;
};
// The script as an object, or "null".
std::string encodeScript(const std::optional<QueuedScript>& script);
// The script of an answer; nothing for null or for a text that is not a script answer.
std::optional<QueuedScript> decodeScript(const std::string& text);
// The same for an answer already parsed, for a reader that tells a text that is not JSON from
// an answer without a script.
std::optional<QueuedScript> decodeScriptValue(const nlohmann::json& answer);

}  // namespace ble::protocol
