#include "helper/LocalRequest.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "ble_api/HeadLines.h"
#include "fm_text/Lowercase.h"

namespace helper {
namespace {

// A header name as HTTP allows it: one or more token characters.
bool isToken(std::string_view name) {
  static constexpr std::string_view kSeparators = "\"(),/:;<=>?@[\\]{}";
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7F && kSeparators.find(c) == std::string_view::npos;
  });
}

// Every header line is "name:value" with a well-formed name, none is an Origin, and no byte
// of the head is NUL.
bool headIsPlain(std::string_view head) {
  if (head.find('\0') != std::string_view::npos) return false;
  if (head.find('\n') == std::string_view::npos) return false;
  return ble::link::forEachHeaderLine(head, [](std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view name = line.substr(0, colon);
    return isToken(name) && fmtext::lowercasedAscii(name) != "origin";
  });
}

}  // namespace

bool isLocalRequest(const httplib::Request& request, std::string_view head, int port) {
  if (!headIsPlain(head)) return false;
  if (request.has_header("Origin")) return false;
  if (request.get_header_value_count("Host") != 1) return false;
  const std::string host = fmtext::lowercasedAscii(request.get_header_value("Host"));
  const std::string port_text = std::to_string(port);
  const std::string_view view(host);
  const auto colon = view.rfind(':');
  if (colon == std::string_view::npos || view.substr(colon + 1) != port_text) return false;
  const std::string_view name = view.substr(0, colon);
  return name == "127.0.0.1" || name == "localhost";
}

}  // namespace helper
