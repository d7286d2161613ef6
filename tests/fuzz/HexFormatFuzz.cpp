// The "hex" value format both ways: the input as text to bytes, and as bytes to text. Text
// that reads gives bytes whose hex text reads back to the same bytes. Format names too.

#include <cstddef>
#include <cstdint>

#include "ble_engine/formats/Formatter.h"
#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ble::Formatter;
  const auto text = fuzz::text(data, size);
  (void)formatTypeFromString(text);
  if (const auto bytes = stringToBinary(text, FormatType::HEX)) {
    const auto shown = binaryToString(bytes.value(), FormatType::HEX);
    fuzz::require(shown && shown.value().size() == 2 * bytes.value().size(), "two digits a byte");
    const auto back = HexToBinary(shown.value());
    fuzz::require(back && back.value() == bytes.value(), "hex text reads back");
  }
  const ble::Bytes bytes(data, data + size);
  const auto shown = binaryToString(bytes, FormatType::HEX);
  fuzz::require(shown.ok(), "any bytes show as hex");
  const auto back = stringToBinary(shown.value(), FormatType::HEX);
  fuzz::require(back && back.value() == bytes, "hex of any bytes reads back");
  return 0;
}
