#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// UTF-8 texts: decoding, checking, repairing, and the Unicode properties that counting and
// trimming characters need. Overlong forms, surrogates and values above U+10FFFF are ill-formed.
namespace fmtext {

// The code points of `text`, or nothing when it is not well-formed UTF-8.
std::optional<std::vector<char32_t>> decodeUtf8(std::string_view text);

bool isValidUtf8(std::string_view text);

// `text` with every byte at which no well-formed sequence starts replaced by U+FFFD (so a
// truncated three-byte sequence gives two).
std::string sanitizeUtf8(std::string_view text);

void appendUtf8(std::string& out, char32_t codePoint);

// The White_Space property.
bool isWhitespace(char32_t c);

// Marks that join the character before them (combining marks, variation selectors, joiners),
// so that counting characters counts what a reader sees as one character.
bool extendsPrevious(char32_t c);

}  // namespace fmtext
