#include "fmx/Utf16.h"

#include <utf8.h>

#include <cstdint>
#include <iterator>

namespace fmx::utf16 {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isHighSurrogate(char16_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool isLowSurrogate(char16_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

void appendUtf8(std::string& out, char32_t c) {
  utf8::unchecked::append(static_cast<std::uint32_t>(c), std::back_inserter(out));
}

void appendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

// Decodes one UTF-8 character at bytes[i]; advances i past it, or past one byte when the
// sequence is ill-formed (overlong, surrogate, above U+10FFFF, truncated).
char32_t decodeUtf8(std::string_view bytes, std::size_t& i) {
  const auto lead = static_cast<std::uint8_t>(bytes[i]);
  int length = 0;
  char32_t c = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    ++i;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, c = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, c = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, c = lead & 0x07, minimum = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  if (i + length > bytes.size()) {
    ++i;
    return kReplacement;
  }
  for (int k = 1; k < length; ++k) {
    const auto next = static_cast<std::uint8_t>(bytes[i + k]);
    if ((next & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    c = (c << 6) | (next & 0x3F);
  }
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += length;
  return c;
}

}  // namespace

std::u16string fromUtf8(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) appendUtf16(out, decodeUtf8(bytes, i));
  return out;
}

std::size_t encodeCharacterAt(std::u16string_view units, std::size_t position, std::string& out) {
  const char16_t u = units[position];
  if (isHighSurrogate(u) && position + 1 < units.size() && isLowSurrogate(units[position + 1])) {
    const char32_t c = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (units[position + 1] - 0xDC00);
    appendUtf8(out, c);
    return 2;
  }
  appendUtf8(out, isHighSurrogate(u) || isLowSurrogate(u) ? kReplacement : char32_t(u));
  return 1;
}

std::string toUtf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size();) i += encodeCharacterAt(units, i, out);
  return out;
}

}  // namespace fmx::utf16
