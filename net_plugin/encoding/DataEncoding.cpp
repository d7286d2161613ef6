/*
 * Maps the encoding numbers to their names and default terminators. An encoding counts as valid
 * exactly when encodingName has a case for it, so a new DataEncoding value needs a case there
 * before any of these accept it.
 */
#include "net_plugin/encoding/DataEncoding.h"

namespace halyon {

bool isValidEncoding(int encoding) { return encodingName(encoding) != nullptr; }

const char* encodingName(int encoding) {
  switch (encoding) {
    case kEncodingUtf16: return "UTF-16";
    case kEncodingUtf8: return "UTF-8";
    case kEncodingHex: return "Hex";
    case kEncodingAscii: return "ASCII";
    case kEncodingUtf16BE: return "UTF-16BE";
    case kEncodingUtf16LE: return "UTF-16LE";
    default: return nullptr;
  }
}

bool GetEncodingName(int encoding, fmx::Text& name) {
  const char* text = encodingName(encoding);
  if (text == nullptr) return false;
  name.Assign(text, fmx::Text::kUtf8);
  return true;
}

// Hex text holds bytes as digits, so its terminator is the digit text "0D0A", which decodes to the
// same two bytes that CR LF gives in the other encodings.
std::string getDefaultTerminator(int encoding) {
  return encoding == kEncodingHex ? "0D0A" : "\r\n";
}

}  // namespace halyon
