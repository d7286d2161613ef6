#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Small Unicode helpers for text that arrives as UTF-8.
namespace ble::unicode {

// The code points of `text`, or nothing when it is not well-formed UTF-8
// (overlong forms, surrogates and values above U+10FFFF are ill-formed).
std::optional<std::vector<char32_t>> decode(std::string_view text);

bool isValid(std::string_view text);

// `text` with every ill-formed sequence replaced by U+FFFD.
std::string sanitize(std::string_view text);

void append(std::string& out, char32_t codePoint);

// `text` in lower case, character by character as Unicode maps it (so "\u0130" becomes "i"
// and a combining dot above); bytes that are not well-formed UTF-8 are kept as they are.
std::string lowercased(std::string_view text);

// The White_Space property.
bool isWhitespace(char32_t c);

// Marks that join the character before them (combining marks, variation selectors, joiners),
// so that counting characters counts what a reader sees as one character.
bool extendsPrevious(char32_t c);

}  // namespace ble::unicode
