#pragma once

#include <string_view>
#include <vector>

// Options texts: "key=value" lines separated by carriage returns, the FileMaker paragraph
// character. How a line splits into key and value, and which lines count, is each parser's
// own rule; keys and fixed words compare after fmtext::lowercasedForMatching.
namespace fmtext {

// The lines of an options text, split at every carriage return and at nothing else. Every
// piece is kept, so a trailing carriage return gives an empty last line and an empty text one
// empty line.
std::vector<std::string_view> optionLines(std::string_view text);

}  // namespace fmtext
