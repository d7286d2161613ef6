// Advertising options texts: any text either reads or fails with -50 and a message; a stop
// time that reads is finite and not negative, and its text reads back as the same time.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "ble_engine/options/AdvertisingOptions.h"
#include "fm_text/Numbers.h"
#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parsed = ble::parseAdvertisingOptions(fuzz::text(data, size));
  if (!parsed) {
    fuzz::require(parsed.error().code == -50, "a refused advertising options text fails with -50");
    fuzz::require(parsed.error().message.has_value(), "a refusal says why");
    return 0;
  }
  if (const auto stopAfter = parsed.value().stopAfter) {
    fuzz::require(std::isfinite(*stopAfter) && *stopAfter >= 0, "a stop time is finite, >= 0");
    const auto again = ble::parseAdvertisingOptions("stopafter=" + fmtext::secondsText(*stopAfter));
    fuzz::require(again && again.value().stopAfter == stopAfter, "secondsText reads back");
  }
  return 0;
}
