#pragma once

#include <string>
#include <string_view>

// Conversions between the interface's two text forms: UTF-16 code units inside, UTF-8 bytes
// outside. Both directions accept ill-formed input and replace it with U+FFFD, so what comes
// out is always well-formed.
namespace fmx::utf16 {

std::u16string fromUtf8(std::string_view bytes);
std::string toUtf8(std::u16string_view units);

// The UTF-8 bytes of the character that starts at units[position], and how many units it
// took (2 for a surrogate pair, else 1). An unpaired surrogate gives U+FFFD.
std::size_t encodeCharacterAt(std::u16string_view units, std::size_t position, std::string& out);

}  // namespace fmx::utf16
