#pragma once

#include <functional>
#include <string_view>

namespace helper {

// Calls `visit` with each header line of `head` (a request line, header lines and the blank
// line that ends them, as they came), without its line end, until `visit` answers false or the
// blank line is reached. Answers false when `visit` did.
bool forEachHeaderLine(std::string_view head,
                       const std::function<bool(std::string_view line)>& visit);

}  // namespace helper
