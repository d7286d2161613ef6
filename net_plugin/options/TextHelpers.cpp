/*
 * Small text helpers: FileMaker-text find and replace, first-match replace and joining on
 * std::string, UTF-8 conversion, and a host-name test.
 */
#include "net_plugin/options/TextHelpers.h"

#include "fm_support/cFMUtils.h"

namespace halyon {

void FindandReplace(fmx::Text& text, const fmx::Text& search, const fmx::Text& replacement) {
  // An empty search would be found at every position.
  if (search.GetSize() == 0) return;
  fmx::uint32 position = 0;
  while ((position = text.Find(search, position)) != fmx::Text::kNotFound) {
    text.DeleteText(position, search.GetSize());
    text.InsertText(replacement, position);
    // Searching resumes past the inserted text, so replacing "\r" with "\r\n" does not match again
    // inside the replacement.
    position += replacement.GetSize();
  }
}

void replace_first(std::string& text, std::string_view search, std::string_view replacement) {
  const std::size_t position = text.find(search);
  if (position != std::string::npos) text.replace(position, search.size(), replacement);
}

std::string joinStrings(const std::vector<std::string>& parts, std::string_view separator) {
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The separator goes only between parts, so an empty vector gives an empty string.
    if (i > 0) joined += separator;
    joined += parts[i];
  }
  return joined;
}

std::string StringFromFmText(const fmx::Text& text) {
  // The support library's conversion: it sizes its buffer for every character, so text
  // outside ASCII is never cut short.
  return fm_support::cFMUtils::StringFromFmxText(text);
}

bool IsIPaddress(std::string_view text) {
  // Only a dot is looked for, so a name like "example.org" also passes.
  return text.empty() || text == "localhost" || text.find('.') != std::string_view::npos;
}

}  // namespace halyon
