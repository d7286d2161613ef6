#include "LocalRequest.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace helper {

bool isLocalRequest(const httplib::Request& request, int port) {
  if (request.has_header("Origin")) return false;
  if (request.get_header_value_count("Host") != 1) return false;
  std::string host = request.get_header_value("Host");
  // Host names compare without regard to case.
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::string suffix = ":" + std::to_string(port);
  return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

}  // namespace helper
