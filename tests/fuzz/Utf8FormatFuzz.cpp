// The "utf-8" value format both ways: bytes that show as text give that text's bytes back,
// and text that reads gives bytes that show as the same text.

#include <cstddef>
#include <cstdint>
#include <string>

#include "ble_engine/formats/Formatter.h"
#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ble::Formatter;
  const auto text = fuzz::text(data, size);
  if (const auto bytes = stringToBinary(text, FormatType::UTF8)) {
    const auto shown = binaryToString(bytes.value(), FormatType::UTF8);
    fuzz::require(shown && shown.value() == text, "utf-8 text reads back");
  }
  const ble::Bytes bytes(data, data + size);
  if (const auto shown = binaryToString(bytes, FormatType::UTF8)) {
    const auto back = stringToBinary(shown.value(), FormatType::UTF8);
    fuzz::require(back && back.value() == bytes, "utf-8 bytes read back");
  }
  return 0;
}
