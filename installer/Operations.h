#pragma once

#include <cstdint>

#include "installer/Errors.h"

namespace installer {

// The installer operations the wizard runs.
class InstallerOperations {
 public:
  virtual ~InstallerOperations() = default;
  virtual bool isInstalled() const = 0;
  virtual Outcome install(std::int64_t port) const = 0;
  virtual Outcome uninstall() const = 0;
};

}  // namespace installer
