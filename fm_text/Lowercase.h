#pragma once

#include <string>
#include <string_view>

// The lower-casing family. Each keeps bytes that are not well-formed UTF-8 as they are.
namespace fmtext {

// ASCII letters lower-cased, every other byte kept: for protocol texts such as host names.
std::string lowercasedAscii(std::string_view text);

// Lower case as far as matching ASCII keys and fixed words needs it: ASCII letters, plus the
// Kelvin sign (U+212A) as "k", the only character outside ASCII that lower-cases to an ASCII
// one alone. A result equals an ASCII word exactly when full Unicode lower-casing's would.
std::string lowercasedForMatching(std::string_view text);

// `text` in lower case, character by character as Unicode maps it (so "\u0130" becomes "i"
// and a combining dot above).
std::string lowercased(std::string_view text);

}  // namespace fmtext
