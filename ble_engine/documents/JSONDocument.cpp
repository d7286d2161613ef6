/*
 * Dumps with two-space indentation, replacing ill-formed UTF-8 instead of throwing.
 */
#include "ble_engine/documents/JSONDocument.h"

namespace ble {

std::string encodeDocument(const nlohmann::ordered_json& document) {
  return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace ble
