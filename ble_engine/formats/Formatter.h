#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ble_api/Status.h"

namespace ble {

using Bytes = std::vector<std::uint8_t>;

// The failure of a value conversion, with the text the calling operation reports.
struct FormatError {
  enum class Kind { runtimeError };
  Kind kind = Kind::runtimeError;
  std::string message;
};

// Conversions between characteristic values (bytes) and FileMaker text (UTF-8 here),
// in the value formats "hex", "utf-8" and "uint8". Stateless.
namespace Formatter {

enum class FormatType { HEX, UTF8, UINT8 };

Result<FormatType, FormatError> formatTypeFromString(std::string_view name);

Result<std::string, FormatError> binaryToString(const Bytes& bytes, FormatType format);
Result<std::string, FormatError> binaryToString(const Bytes& bytes, std::string_view formatString);
Result<Bytes, FormatError> stringToBinary(std::string_view text, FormatType format);
Result<Bytes, FormatError> stringToBinary(std::string_view text, std::string_view formatString);

std::string binaryToHex(const Bytes& bytes);
Result<std::string, FormatError> binaryToUTF8(const Bytes& bytes);
Result<std::string, FormatError> binaryToUInt8(const Bytes& bytes);
Result<Bytes, FormatError> HexToBinary(std::string_view text);
Result<Bytes, FormatError> UTF8ToBinary(std::string_view text);
Bytes UInt8ToBinary(std::uint8_t value);

}  // namespace Formatter
}  // namespace ble
