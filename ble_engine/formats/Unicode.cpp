/*
 * Decodes, validates, repairs and lower-cases UTF-8 text, and classifies code points for
 * whitespace trimming and character counting. All reading goes through sequenceAt, which accepts
 * only shortest-form sequences of Unicode scalar values. As a result, decode, isValid, sanitize
 * and lowercased agree on what is ill-formed. They differ only in the response: decode and isValid
 * give up, sanitize substitutes U+FFFD, and lowercased copies the byte. Lower-casing of non-ASCII
 * letters uses the C library's case tables through one shared UTF-8 locale.
 */
#include "ble_engine/formats/Unicode.h"

#include <locale.h>
#include <utf8.h>
#include <wctype.h>

#include <iterator>

namespace ble::unicode {
namespace {

// The C library's case tables for all of Unicode; made once, read by every thread.
locale_t unicodeCType() {
  // A function-local static is initialised once even with many threads. If the locale cannot be
  // made, newlocale gives a null handle and non-ASCII characters are then kept unchanged.
  static const locale_t locale =
      newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

void appendLowercase(std::string& out, char32_t c) {
  // Handled before the table lookup because towlower_l can return only one character.
  if (c == 0x130) {  // the one letter whose lower case is two characters
    append(out, U'i');
    append(out, 0x307);
    return;
  }
  // ASCII letters are mapped directly, so plain ASCII text never consults the locale.
  if (c >= 'A' && c <= 'Z') {
    append(out, c - 'A' + 'a');
    return;
  }
  const locale_t locale = unicodeCType();
  // Other ASCII characters, and every character when no locale exists, are copied unchanged.
  if (c < 0x80 || locale == static_cast<locale_t>(nullptr)) {
    append(out, c);
    return;
  }
  append(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale)));
}

// Length of the well-formed sequence at text[i], or 0 when it is ill-formed.
std::size_t sequenceAt(std::string_view text, std::size_t i, char32_t& out) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t length;
  char32_t cp;
  char32_t minimum;
  // C0 and C1 are left out because they could only start overlong two-byte forms; F5 to FF can
  // never start a sequence.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, cp = b0 & 0x1F, minimum = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, cp = b0 & 0x0F, minimum = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, cp = b0 & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the text is ill-formed.
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // This rejects overlong forms (E0 80 80 decodes to 0, below 0x800), values past U+10FFFF (F4 90
  // 80 80), and UTF-16 surrogates.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  out = cp;
  return length;
}

}  // namespace

std::optional<std::vector<char32_t>> decode(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp;
    const std::size_t n = sequenceAt(text, i, cp);
    if (n == 0) return std::nullopt;
    out.push_back(cp);
    i += n;
  }
  return out;
}

bool isValid(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp;
    const std::size_t n = sequenceAt(text, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string sanitize(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp;
    const std::size_t n = sequenceAt(text, i, cp);
    if (n == 0) {
      append(out, 0xFFFD);
      // Only one byte is replaced before scanning resumes. A truncated "\xE2\x82" therefore
      // becomes two U+FFFD: E2 lacks its third byte, and 82 cannot start a sequence.
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string lowercased(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp;
    const std::size_t n = sequenceAt(text, i, cp);
    if (n == 0) {
      // The raw byte is kept, so ill-formed input stays ill-formed in the output.
      out += text[i++];
    } else {
      appendLowercase(out, cp);
      i += n;
    }
  }
  return out;
}

void append(std::string& out, char32_t c) {
  // Writes the one- to four-byte encoding without checking the value.
  utf8::unchecked::append(static_cast<std::uint32_t>(c), std::back_inserter(out));
}

bool isWhitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool extendsPrevious(char32_t c) {
  // Covers the combining diacritical mark blocks, variation selectors, zero-width joiner and the
  // emoji skin-tone modifiers.
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
         (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) ||
         (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFE20 && c <= 0xFE2F) || c == 0x200D ||
         (c >= 0xE0100 && c <= 0xE01EF) || (c >= 0x1F3FB && c <= 0x1F3FF);
}

}  // namespace ble::unicode
