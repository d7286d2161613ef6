// The "uint8" value format both ways: text that reads gives one byte whose decimal text reads
// back to it; bytes show only when there is exactly one.

#include <cstddef>
#include <cstdint>

#include "ble_engine/formats/Formatter.h"
#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ble::Formatter;
  if (const auto bytes = stringToBinary(fuzz::text(data, size), FormatType::UINT8)) {
    fuzz::require(bytes.value().size() == 1, "uint8 text gives one byte");
    const auto shown = binaryToString(bytes.value(), FormatType::UINT8);
    fuzz::require(shown.ok(), "one byte shows as uint8");
    const auto back = stringToBinary(shown.value(), FormatType::UINT8);
    fuzz::require(back && back.value() == bytes.value(), "uint8 text reads back");
  }
  const ble::Bytes bytes(data, data + size);
  fuzz::require(binaryToString(bytes, FormatType::UINT8).ok() == (size == 1),
                "uint8 shows exactly one byte");
  return 0;
}
