#pragma once

#include <string>
#include <string_view>

namespace installer {

// `text` as one single-quoted shell word: every character stands for itself, a single quote
// in it is written '\''.
std::string shellQuoted(std::string_view text);

// `text` for the inside of a double-quoted shell word: $, `, " and \ get a backslash.
std::string shellDoubleQuotedContent(std::string_view text);

// `text` for the inside of an AppleScript string literal: \ and " get a backslash.
std::string appleScriptStringContent(std::string_view text);

}  // namespace installer
