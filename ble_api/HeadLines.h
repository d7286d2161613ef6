#pragma once

#include <functional>
#include <optional>
#include <string_view>

// The header lines of an HTTP message's head as it came, for both ends of the loopback link:
// the helper judges requests by them, the plug-ins' client bounds answers by them.
namespace ble::link {

// Calls `visit` with each header line of `head` (a request or status line, header lines and
// the blank line that ends them, as they came), without its line end, until `visit` answers
// false or the blank line is reached. Answers false when `visit` did.
bool forEachHeaderLine(std::string_view head,
                       const std::function<bool(std::string_view line)>& visit);

// The value of a header line (all after its colon, as it came) when the line's name is
// `lowercaseName` in any letter case; nothing for another name or a line without a colon.
std::optional<std::string_view> headerValue(std::string_view line, std::string_view lowercaseName);

}  // namespace ble::link
