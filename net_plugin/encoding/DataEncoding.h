#pragma once

#include <string>

#include "fmx/FMX.h"

// How a FileMaker text becomes bytes on the wire, and received bytes text again. Connections,
// servers and option sets keep the encoding as a plain int.
namespace halyon {

enum DataEncoding : int {
  kEncodingUtf16 = 0,    // big-endian code units, no byte-order mark
  kEncodingUtf8 = 1,     // the default everywhere
  kEncodingHex = 2,      // the text holds the bytes as hexadecimal digits
  kEncodingAscii = 3,    // one byte per character, "?" for characters outside ASCII
  kEncodingUtf16BE = 4,  // as kEncodingUtf16
  kEncodingUtf16LE = 5,  // little-endian code units, no byte-order mark
};

bool isValidEncoding(int encoding);

// "UTF-16", "UTF-8", "Hex", "ASCII", "UTF-16BE", "UTF-16LE"; null for any other value.
const char* encodingName(int encoding);
// Assigns the name; false ("Invalid encoding") for any other value.
bool GetEncodingName(int encoding, fmx::Text& name);

// The terminator used where none was chosen: the hex digits of CR LF for Hex, CR LF otherwise.
std::string getDefaultTerminator(int encoding);

}  // namespace halyon
