#include "CentralDelegate.h"

// The selectors' questions about connections. This role keeps no connections yet (connect
// answers "Not implemented"), so no device is connected; the connection work replaces these
// with answers from its connection table.

namespace ble {

std::vector<std::string> CentralDelegate::connectedDeviceIDs() {
  return {};
}

bool CentralDelegate::isConnected(const std::string&) {
  return false;
}

TextResult CentralDelegate::remoteProfileDocument(const std::string&) {
  return Status::error(Errors::kNotConnected);
}

}  // namespace ble
