#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fmx/FMX.h"

// Small text helpers of the networking plug-in.
namespace halyon {

// Replaces every occurrence of `search`, left to right; the search goes on behind the inserted
// text, so replacements never overlap. An empty search text changes nothing.
void FindandReplace(fmx::Text& text, const fmx::Text& search, const fmx::Text& replacement);

// Replaces the first occurrence only.
void replace_first(std::string& text, std::string_view search, std::string_view replacement);

std::string joinStrings(const std::vector<std::string>& parts, std::string_view separator);

// The UTF-8 form of the text, up to its first U+0000.
std::string StringFromFmText(const fmx::Text& text);

// True for a text that names a host rather than a connection: it contains ".", is "localhost"
// exactly, or is empty.
bool IsIPaddress(std::string_view text);

}  // namespace halyon
