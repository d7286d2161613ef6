#include "helper/LocalRequest.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace helper {

bool isLocalRequest(const httplib::Request& request, int port) {
  if (request.has_header("Origin")) return false;
  if (request.get_header_value_count("Host") != 1) return false;
  std::string host = request.get_header_value("Host");
  // Host names compare without regard to case.
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::string port_text = std::to_string(port);
  const std::string_view view(host);
  const auto colon = view.rfind(':');
  if (colon == std::string_view::npos || view.substr(colon + 1) != port_text) return false;
  const std::string_view name = view.substr(0, colon);
  return name == "127.0.0.1" || name == "localhost";
}

}  // namespace helper
