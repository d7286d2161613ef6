#pragma once

#include <utf8.h>

#include <string_view>

// For the library's own sources: one pass over a UTF-8 text that tells each well-formed
// sequence from each byte that does not start one.
namespace fmtext::detail {

// Calls onCharacter(codePoint, bytes) for every well-formed sequence, in order, and
// onIllFormedByte(byte) for every byte at which no well-formed sequence starts; the walk goes
// on one byte later. A sequence is ill-formed as utf8cpp judges it: an overlong form, a
// surrogate, a value above U+10FFFF, a missing or stray continuation byte.
template <typename OnCharacter, typename OnIllFormedByte>
void walkUtf8(std::string_view text, OnCharacter&& onCharacter, OnIllFormedByte&& onIllFormedByte) {
  const char* position = text.data();
  const char* const end = position + text.size();
  while (position != end) {
    const char* const illFormed = ::utf8::find_invalid(position, end);
    while (position != illFormed) {
      const char* const start = position;
      const auto codePoint = static_cast<char32_t>(::utf8::unchecked::next(position));
      onCharacter(codePoint, std::string_view(start, static_cast<std::size_t>(position - start)));
    }
    if (illFormed == end) return;
    onIllFormedByte(*illFormed);
    position = illFormed + 1;
  }
}

}  // namespace fmtext::detail
