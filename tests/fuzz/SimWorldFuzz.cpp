// World files: any text either fills the radio or is refused with a message.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "bluetooth_sim/SimRadio.h"
#include "bluetooth_sim/SimWorld.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bt::SimRadio radio;
  (void)bt::SimWorld::loadText(std::string(fuzz::text(data, size)), radio);
  return 0;
}
