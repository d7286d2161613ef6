#include "fmx/Utf16.h"

#include <utf8.h>

#include <cstdint>
#include <iterator>

namespace fmx::utf16 {
namespace {

constexpr std::uint32_t kReplacement = 0xFFFD;

bool isHighSurrogate(char16_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool isLowSurrogate(char16_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}
bool isSurrogate(char16_t u) {
  return u >= 0xD800 && u <= 0xDFFF;
}

}  // namespace

std::u16string fromUtf8(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  auto appendUnits = std::back_inserter(out);
  // Well-formed stretches convert as they are; each byte where an ill-formed sequence (overlong,
  // surrogate, above U+10FFFF, truncated) starts becomes one U+FFFD, and decoding resumes at the
  // byte after it.
  for (auto next = bytes.begin(); next != bytes.end();) {
    const auto invalid = utf8::find_invalid(next, bytes.end());
    appendUnits = utf8::unchecked::utf8to16(next, invalid, appendUnits);
    if (invalid == bytes.end()) break;
    out += static_cast<char16_t>(kReplacement);
    next = invalid + 1;
  }
  return out;
}

std::u16string fromLatin1(std::string_view bytes) {
  std::u16string out(bytes.size(), u'\0');
  for (std::size_t i = 0; i < bytes.size(); ++i)
    out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]));
  return out;
}

std::size_t characterLength(std::u16string_view units, std::size_t position) {
  return isHighSurrogate(units[position]) && position + 1 < units.size() &&
                 isLowSurrogate(units[position + 1])
             ? 2
             : 1;
}

std::size_t encodeCharacterAt(std::u16string_view units, std::size_t position, std::string& out) {
  const std::size_t length = characterLength(units, position);
  if (length == 1 && isSurrogate(units[position])) {
    utf8::unchecked::append(kReplacement, std::back_inserter(out));
  } else {
    const auto first = units.begin() + static_cast<std::ptrdiff_t>(position);
    utf8::unchecked::utf16to8(first, first + static_cast<std::ptrdiff_t>(length),
                              std::back_inserter(out));
  }
  return length;
}

std::size_t encodeLatin1CharacterAt(std::u16string_view units, std::size_t position,
                                    std::string& out) {
  const std::size_t length = characterLength(units, position);
  const char16_t unit = units[position];
  out += length == 1 && unit <= 0xFF ? static_cast<char>(unit) : '?';
  return length;
}

std::string toUtf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size();) i += encodeCharacterAt(units, i, out);
  return out;
}

}  // namespace fmx::utf16
