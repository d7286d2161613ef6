#pragma once

#include <string>

namespace halyon {

// A routable address that a datagram socket is connected to (no packet is sent) so that the
// system picks the interface it would use to reach the outside.
inline constexpr const char* kLocalAddressProbe = "8.8.8.8";

// The local IPv4 address, as dotted text, of the interface that reaches `probeAddress`; the
// empty text when it cannot be learned. Prints "Local IP address is: " and the address.
std::string getLocalIP1(const std::string& probeAddress = kLocalAddressProbe);

}  // namespace halyon
