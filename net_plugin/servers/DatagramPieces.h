#pragma once

#include <string>
#include <string_view>
#include <vector>

// A UDP server's datagram as the pieces its data handler gets, one run each.
namespace halyon {

// Splits the datagram's bytes at each terminator (its bytes on the wire, found where a
// character of the encoding starts, as in a connection's queue) and decodes each piece in the
// encoding. A trailing terminator ends the last piece; an empty piece between two terminators
// is a piece; an empty terminator splits nothing. False, with no pieces, when a piece cannot
// be decoded: the datagram is dropped whole.
bool datagramPieces(std::string_view bytes, std::string_view terminator, int encoding,
                    std::vector<std::string>& pieces);

}  // namespace halyon
