// The helper's request bodies: the first byte picks a route of the protocol table, the rest is
// the body. Every body is read as the server reads it: it parses (or is a bad body), its
// members read (or are refused with a standard exception), the engine is called, and the
// envelope of the answer is JSON that reads back.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "ble_api/Protocol.h"
#include "helper/BoundedJSON.h"
#include "support/RecordingPluginApi.h"

namespace {

// The routes whose bodies are read: those answered with an envelope.
std::vector<const ble::protocol::Route*> envelopeRoutes() {
  std::vector<const ble::protocol::Route*> found;
  for (const auto& route : ble::protocol::routes()) {
    if (route.answer == ble::protocol::Answer::value ||
        route.answer == ble::protocol::Answer::status) {
      found.push_back(&route);
    }
  }
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const std::vector<const ble::protocol::Route*> routes = envelopeRoutes();
  static helper::testing::RecordingPluginApi engine;
  engine.clear();
  const ble::protocol::Route& route = *routes[data[0] % routes.size()];

  nlohmann::json body;
  try {
    body = helper::parseBoundedJSON(fuzz::text(data + 1, size - 1));
  } catch (const nlohmann::json::exception&) {
    return 0;  // a bad body: answered 400
  }
  std::string result;
  try {
    const ble::protocol::Arguments arguments = ble::protocol::readArguments(route, body);
    result = ble::protocol::call(route, engine, arguments);
  } catch (const std::exception&) {
    return 0;  // a refused member: answered 500
  }
  const std::string envelope = ble::protocol::encodeEnvelope({0, "No error"}, result);
  const auto decoded = ble::protocol::decodeEnvelope(envelope);
  fuzz::require(decoded.has_value(), "the envelope is JSON that reads back");
  return 0;
}
