/*
 * Lower-cases UTF-8 in three strengths: bytes only, bytes plus the Kelvin sign, or full
 * per-character mapping through the C library's Unicode tables. lowercased decodes with walkUtf8,
 * and each well-formed character goes to appendLowercase while each ill-formed byte is copied
 * unchanged.
 */
#include "fm_text/Lowercase.h"

#include <locale.h>
#include <wctype.h>

#include "fm_text/Characters.h"
#include "fm_text/Utf8.h"
#include "fm_text/Utf8Walk.h"

namespace fmtext {
namespace {

// The C library's case tables for all of Unicode; made once, read by every thread.
locale_t unicodeCType() {
  static const locale_t locale =
      newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

void appendLowercase(std::string& out, char32_t c) {
  if (c == 0x130) {  // the one letter whose lower case is two characters
    appendUtf8(out, U'i');
    appendUtf8(out, 0x307);
    return;
  }
  const locale_t locale = unicodeCType();
  // When the "C.UTF-8" locale cannot be made, only ASCII letters change and other characters are
  // kept.
  if (c < 0x80 || locale == static_cast<locale_t>(nullptr)) {
    appendUtf8(out, lowercaseAscii(c));
    return;
  }
  appendUtf8(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale)));
}

}  // namespace

std::string lowercasedAscii(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = lowercaseAscii(c);
  return result;
}

std::string lowercasedForMatching(std::string_view text) {
  static constexpr std::string_view kKelvinSign = "\xE2\x84\xAA";  // U+212A
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, kKelvinSign.size()) == kKelvinSign) {
      result += 'k';
      i += kKelvinSign.size() - 1;
    } else {
      // Bytes of other multi-byte sequences are 0x80 or above and pass through unchanged.
      result += lowercaseAscii(text[i]);
    }
  }
  return result;
}

std::string lowercased(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  detail::walkUtf8(
      text, [&](char32_t c, std::string_view) { appendLowercase(out, c); },
      [&](char byte) { out += byte; });
  return out;
}

}  // namespace fmtext
