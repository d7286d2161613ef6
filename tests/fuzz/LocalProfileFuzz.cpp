// Local profile documents: any text either decodes or fails with -50; a decoded profile is
// checked, and its encoding decodes to the same profile.

#include <cstddef>
#include <cstdint>

#include "FuzzInput.h"
#include "ble_engine/documents/LocalProfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace doc = ble::LocalProfileDocument;
  const auto loaded = doc::loadProfile(fuzz::text(data, size));
  if (!loaded) {
    fuzz::require(loaded.error().code == -50, "a refused profile fails with -50");
    return 0;
  }
  (void)doc::isValidProfile(loaded.value());
  const auto again = doc::loadProfile(doc::encode(loaded.value()));
  fuzz::require(again && again.value() == loaded.value(), "an encoded profile decodes unchanged");
  return 0;
}
