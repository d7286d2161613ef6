#include "helper/BoundedJSON.h"

#include <string>

namespace helper {

nlohmann::json parseBoundedJSON(std::string_view text) {
  // Brackets count outside strings only. Up to its first mistake the text reads here as the
  // parser reads it, and the parser stops at that mistake, so whatever it would build is
  // counted exactly.
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kDeepestNesting) {
        throw nlohmann::json::parse_error::create(
            101, i + 1, "nesting deeper than " + std::to_string(kDeepestNesting) + " levels",
            nullptr);
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return nlohmann::json::parse(text);
}

}  // namespace helper
