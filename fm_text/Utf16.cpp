/*
 * Converts texts between UTF-8 and UTF-16 with utf8cpp, repairing ill-formed input first so that
 * only the unchecked converters run on it.
 */
#include "fm_text/Utf16.h"

#include <utf8.h>

#include <iterator>

namespace fmtext {

std::u16string utf16FromUtf8(std::string_view utf8) {
  std::string valid;
  valid.reserve(utf8.size());
  ::utf8::replace_invalid(utf8.begin(), utf8.end(), std::back_inserter(valid), 0xFFFD);
  std::u16string units;
  units.reserve(valid.size());
  ::utf8::unchecked::utf8to16(valid.begin(), valid.end(), std::back_inserter(units));
  return units;
}

std::string utf8FromUtf16(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  auto append = std::back_inserter(out);
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char16_t unit = utf16[i];
    // A lead surrogate at the last index, or one not followed by a trail, falls to the else branch
    // and gives U+FFFD.
    if (::utf8::internal::is_lead_surrogate(unit) && i + 1 < utf16.size() &&
        ::utf8::internal::is_trail_surrogate(utf16[i + 1])) {
      append = ::utf8::unchecked::utf16to8(&utf16[i], &utf16[i] + 2, append);
      ++i;
    } else {
      append = ::utf8::unchecked::append(
          ::utf8::internal::is_surrogate(unit) ? char32_t{0xFFFD} : char32_t{unit}, append);
    }
  }
  return out;
}

}  // namespace fmtext
