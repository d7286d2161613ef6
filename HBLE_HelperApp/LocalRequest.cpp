#include "helper/LocalRequest.h"

#include <string>
#include <string_view>

#include "fm_text/Lowercase.h"

namespace helper {

bool isLocalRequest(const httplib::Request& request, int port) {
  if (request.has_header("Origin")) return false;
  if (request.get_header_value_count("Host") != 1) return false;
  // Host names compare without regard to case.
  const std::string host = fmtext::lowercasedAscii(request.get_header_value("Host"));
  const std::string port_text = std::to_string(port);
  const std::string_view view(host);
  const auto colon = view.rfind(':');
  if (colon == std::string_view::npos || view.substr(colon + 1) != port_text) return false;
  const std::string_view name = view.substr(0, colon);
  return name == "127.0.0.1" || name == "localhost";
}

}  // namespace helper
