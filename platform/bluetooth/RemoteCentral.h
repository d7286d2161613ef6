#pragma once

#include <cstddef>

#include "bluetooth/UUID.h"

namespace bt {

// A remote central that talks to the local peripheral, as a request or a subscription
// names it.
struct RemoteCentral {
  Identifier identifier;
  // The most bytes one notification or read answer can carry to this central.
  std::size_t maximumUpdateValueLength = 182;
  bool operator==(const RemoteCentral&) const = default;
};

}  // namespace bt
