#pragma once

#include <string>
#include <string_view>

// Conversions between the interface's text forms: UTF-16 code units inside; UTF-8 or
// ISO 8859-1 bytes outside. Every direction accepts ill-formed input and replaces it (U+FFFD,
// or "?" in ISO 8859-1), so what comes out is always well-formed.
namespace fmx::utf16 {

std::u16string fromUtf8(std::string_view bytes);
// The same into `units`, whose storage is reused: a text assigned over and over (a line at a
// time) allocates only when it grows.
void assignFromUtf8(std::string_view bytes, std::u16string& units);
std::string toUtf8(std::u16string_view units);

// Every byte is the character of that number (U+0000 to U+00FF).
std::u16string fromLatin1(std::string_view bytes);

// How many units the character at units[position] takes: 2 for a surrogate pair, else 1.
std::size_t characterLength(std::u16string_view units, std::size_t position);

// The UTF-8 bytes of the character that starts at units[position], and how many units it
// took (as characterLength). An unpaired surrogate gives U+FFFD.
std::size_t encodeCharacterAt(std::u16string_view units, std::size_t position, std::string& out);

// The same in ISO 8859-1: one byte, "?" for a character above U+00FF or an unpaired surrogate.
std::size_t encodeLatin1CharacterAt(std::u16string_view units, std::size_t position,
                                    std::string& out);

}  // namespace fmx::utf16
