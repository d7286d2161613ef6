#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "bluetooth/UUID.h"

// Shared by the files of the simulated radio; nothing outside them should need these.
namespace bt::sim {

using CharPath = std::pair<UUID, UUID>;  // service, characteristic

template <class T, class P>
std::shared_ptr<T> findByUUID(const std::optional<std::vector<std::shared_ptr<T>>>& list,
                              const P& uuid) {
  if (!list) return nullptr;
  for (const auto& item : *list) {
    if (item->uuid() == uuid) return item;
  }
  return nullptr;
}

}  // namespace bt::sim
