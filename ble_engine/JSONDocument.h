#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ble {

// The text of an engine document: pretty-printed with two-space indentation, members in
// declared order, non-ASCII written as UTF-8, ill-formed UTF-8 replaced rather than fatal.
std::string encodeDocument(const nlohmann::ordered_json& document);

// Pieces of the same text for documents too large to build as JSON values first; each writes
// exactly the bytes encodeDocument (and a compact dump with the same settings) writes.
//
// `text` as a JSON string: only what JSON requires is escaped, ill-formed UTF-8 replaced.
void appendJSONString(std::string& out, std::string_view text);
// A floating-point number.
void appendJSONNumber(std::string& out, double value);

}  // namespace ble
