// fmhost calculations: any text evaluates to a value or an error code, never a crash.

#include <cstddef>
#include <cstdint>

#include "FuzzInput.h"
#include "fmhost/Host.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fmhost::Host host;
  (void)host.evaluate(fuzz::text(data, size));
  return 0;
}
