/*
 * Decodes, checks and repairs UTF-8 through utf8cpp, and classifies code points for counting and
 * trimming. On bad input decodeUtf8 returns nothing, while sanitizeUtf8 replaces each byte that
 * starts no well-formed sequence, found by the shared walk.
 */
#include "fm_text/Utf8.h"

#include <utf8.h>

#include <iterator>

#include "fm_text/Utf8Walk.h"

namespace fmtext {

std::optional<std::vector<char32_t>> decodeUtf8(std::string_view text) {
  // Checking first lets the unchecked decoder run; the byte count reserved is never below the
  // number of code points.
  if (!isValidUtf8(text)) return std::nullopt;
  std::vector<char32_t> out;
  out.reserve(text.size());
  ::utf8::unchecked::utf8to32(text.begin(), text.end(), std::back_inserter(out));
  return out;
}

bool isValidUtf8(std::string_view text) {
  return ::utf8::is_valid(text.begin(), text.end());
}

std::string sanitizeUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Well-formed sequences are copied byte for byte; a stray continuation byte becomes the three
  // bytes of U+FFFD.
  detail::walkUtf8(
      text, [&](char32_t, std::string_view bytes) { out.append(bytes); },
      [&](char) { appendUtf8(out, 0xFFFD); });
  return out;
}

void appendUtf8(std::string& out, char32_t c) {
  ::utf8::unchecked::append(static_cast<std::uint32_t>(c), std::back_inserter(out));
}

bool isWhitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool extendsPrevious(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
         (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) ||
         (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFE20 && c <= 0xFE2F) || c == 0x200D ||
         (c >= 0xE0100 && c <= 0xE01EF) || (c >= 0x1F3FB && c <= 0x1F3FF);
}

}  // namespace fmtext
