#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "ble_api/Protocol.h"

namespace hble::mac {

// The protocol's route at `path`. The plug-in names only routes of the table: a missing one
// is a build that mixes protocol versions, and stops the process with a message.
inline const ble::protocol::Route& protocolRoute(std::string_view path) {
  const ble::protocol::Route* found = ble::protocol::findRoute(path);
  if (found == nullptr) {
    std::fprintf(stderr, "hble::mac: the helper protocol has no route %.*s\n",
                 static_cast<int>(path.size()), path.data());
    std::abort();
  }
  return *found;
}

}  // namespace hble::mac
