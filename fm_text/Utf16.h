#pragma once

#include <string>
#include <string_view>

// Conversions between UTF-8 and UTF-16, the encoding of FileMaker texts. Neither fails on bad
// input: what cannot be converted becomes U+FFFD.
namespace fmtext {

// Each ill-formed sequence becomes one U+FFFD, as utf8cpp's replace_invalid marks it: a lead
// byte with its continuation bytes counts as one sequence however it is broken.
std::u16string utf16FromUtf8(std::string_view utf8);

// Each unpaired surrogate becomes U+FFFD.
std::string utf8FromUtf16(std::u16string_view utf16);

}  // namespace fmtext
