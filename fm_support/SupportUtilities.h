#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fm_support {

// String helpers, Base64, and the script status and result files.

// The standard Base64 alphabet; "=" fills.
inline constexpr std::string_view base64_chars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Splits at every occurrence of the delimiter: "" gives no element, a delimiter at the end a
// last empty one. An empty delimiter does not split.
std::vector<std::string> split(std::string s, const std::string& delimiter);
// Replaces every occurrence, never searching text a replacement inserted. An empty search
// text changes nothing.
void replaceAll(std::string& s, const std::string& from, const std::string& to);
// True for a non-empty run of the digits 0-9.
bool is_number(const std::string& s);
std::int32_t indexOfStringInVector(const std::string& s, const std::vector<std::string>& list);

std::string base64_encode(const unsigned char* bytes, std::uint64_t length);
// Decodes up to the first character that is not Base64 ("=" included).
std::string base64_decode(const std::string& encoded);

// A running script's status and result, kept in files "status_<id>.txt" and
// "result_<id>.txt" of the temporary directory (or of `directory`). Ids are letters, digits,
// "-" and "_"; others are refused (nothing written, "<QEV_NOT_EXISTS>" read). Files are
// created owner-only and never through a symbolic link.
inline constexpr const char* kScriptValueMissing = "<QEV_NOT_EXISTS>";

void setScriptStatus(const std::string& id, const std::string& text);
void setScriptResult(const std::string& id, const std::string& text);
std::string getScriptStatus(const std::string& id);
std::string getScriptResult(const std::string& id);

void setScriptStatus(const std::string& id, const std::string& text, const std::string& directory);
void setScriptResult(const std::string& id, const std::string& text, const std::string& directory);
std::string getScriptStatus(const std::string& id, const std::string& directory);
std::string getScriptResult(const std::string& id, const std::string& directory);

}  // namespace fm_support
