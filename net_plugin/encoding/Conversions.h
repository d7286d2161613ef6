#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "fmx/FMX.h"

// Conversions between UTF-8 text and the bytes of a DataEncoding, and their FileMaker-text
// forms. Byte strings hold raw bytes. Failures are results, never exceptions.
namespace halyon {

enum class ConversionError {
  kNone,
  kInvalidEncoding,      // "Invalid encoding"
  kOddHexLength,         // "Input length must be even"
  kInvalidHexCharacter,  // "Invalid hex character"
  kNotAHexDigitValue,    // "Number is not 0-16"
  kInvalidDataSize,      // "Data has invalid size"
  kInvalidUtf8,          // "Text is not valid UTF-8"
};

// The text of a failure; empty for kNone.
const char* conversionErrorText(ConversionError error);

// UTF-8 text to the bytes of the encoding. Hex wants an even number of hexadecimal digits;
// ASCII writes one "?" per character outside ASCII; the UTF-16 forms want well-formed UTF-8.
ConversionError EncodeString(std::string_view text, std::string& bytes, int encoding);

// EncodeString where the bytes stand for the text itself: false (bytes unchanged) for text the
// encoding cannot carry, characters outside ASCII included, which ASCII would send as "?".
bool encodeExactly(std::string_view text, int encoding, std::string& bytes);

// Bytes of the encoding to UTF-8 text. Bytes that are not well-formed UTF-8 (UTF-8 and ASCII)
// and unpaired surrogates (UTF-16 forms) become U+FFFD, so nothing a peer sends is lost or
// fails. The UTF-16 forms want an even size.
ConversionError DecodeString(std::string_view bytes, int encoding, std::string& text);

// The length of the longest start of `bytes` that does not end inside a character of the
// encoding: cut there, the piece decodes without a broken last character, and the rest decodes
// together with the bytes that follow it. At most three bytes shorter than `bytes`; in ASCII and
// Hex, where every byte is a character, `bytes` whole.
std::size_t wholeCharacterLength(std::string_view bytes, int encoding);

// The bytes of one code unit: 2 in the UTF-16 forms, whose characters start only at even
// offsets from the start of the bytes, 1 in the others.
std::size_t codeUnitSize(int encoding);

// The FileMaker-text forms. Binary2Text takes bytes of a stream (a connection's queue, a one-shot
// reply), which may have ended inside a UTF-16 character: the whole characters before it are
// kept, and its odd last byte becomes one U+FFFD, as an unpaired surrogate does.
ConversionError Text2Binary(const fmx::Text& text, int encoding, std::string& bytes);
ConversionError Binary2Text(std::string_view bytes, int encoding, fmx::Text& text);

// Even length and nothing but hexadecimal digits of either case; true for the empty text.
bool IsHexString(const fmx::Text& text);
bool IsHexString(std::string_view text);

// Each pair of digits is one byte, the first digit its high half.
ConversionError hex2bin(std::string_view text, std::string& bytes);
// Two lower-case digits per byte, high half first.
std::string bin2hex(std::string_view bytes);
// The lower-case digit of 0-15; kNotAHexDigitValue otherwise.
ConversionError number2hex(int value, char& digit);

// Exchanges the bytes of every pair; an odd size is kInvalidDataSize.
ConversionError swap_utf16_endianness(std::string& destination, std::string_view source);
// Each code point below 128 as its byte, every other one as one "?".
ConversionError remove_non_ASCII(std::string_view text, std::string& ascii);

}  // namespace halyon
