#pragma once

#include "fmx/FMX.h"

// Checks of the optional parameters of the external functions, which tell an encoding, a
// terminator and a timeout apart by what each value can be.
namespace halyon {

// A text value naming an encoding: the empty text and "UTF-8" (1), "UTF-16" (0), "UTF-16BE"
// (4), "UTF-16LE" (5), "ASCII" (3) or "Hex" (2), compared as FileMaker texts; stores its number.
bool is_encoding(const fmx::Data& data, int& encoding);

// An empty value, or any text.
bool can_be_terminator(const fmx::Data& data);

// A number, or a text of the digits 0-9 only (the empty text included; only its first 511
// bytes are looked at).
bool can_be_timeout(const fmx::Data& data);

}  // namespace halyon
