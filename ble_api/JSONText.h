#pragma once

#include <string>
#include <string_view>

// JSON text written piece by piece, for documents and answers too large to build as JSON
// values first.
namespace ble {

// Each writes exactly the bytes that nlohmann-json's dump writes, with ill-formed UTF-8
// replaced.

// `text` as a JSON string: only what JSON requires is escaped, ill-formed UTF-8 replaced.
void appendJSONString(std::string& out, std::string_view text);
// A floating-point number.
void appendJSONNumber(std::string& out, double value);

}  // namespace ble
