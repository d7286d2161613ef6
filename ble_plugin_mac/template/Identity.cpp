/*
 * Builds the version and description texts from the version constants in halyon/Version.h, working
 * them out anew on each call.
 */
#include "ble_plugin_mac/template/Identity.h"

#include <cstdio>

#include "halyon/Version.h"

namespace hble {

std::string shortVersion() {
  return std::to_string(halyon::kVersionMajor) + "." + std::to_string(halyon::kVersionMinor);
}

std::string autoUpdateVersion() {
  char digits[48];
  // Each number is printed with at least two digits, so 1, 2, 3 and 4 become "01020304". The
  // 48-character buffer leaves room for wider numbers.
  std::snprintf(digits, sizeof digits, "%02d%02d%02d%02d", halyon::kVersionMajor,
                halyon::kVersionMinor, halyon::kVersionPatch, halyon::kVersionTweak);
  return digits;
}

std::string pluginDescription() {
  return "This plug-in exposes Bluetooth Low Energy communication to FileMaker, allowing it to "
         "act as either a central device or a virtual peripheral.  \\n\\n"
         "Copyright Dravel. All rights reserved.\\n\\nVersion " +
         shortVersion();
}

}  // namespace hble
