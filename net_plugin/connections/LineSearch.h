#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "net_plugin/connections/DataQue.h"

// Where the lines of received bytes end: a connection's queue, a one-shot reply, a datagram. A
// terminator counts only where a character of the encoding may start: in the UTF-16 forms at
// an even offset from the start of the bytes, so that its bytes are never matched across two
// characters. Every search of received bytes for a terminator goes through here. For a queue,
// the caller holds the queue's lock.
namespace halyon {

// The bytes a terminator (UTF-8 text) is looked for as: its own in the encoding. A terminator
// the encoding cannot carry (not hex digits in Hex, a character outside ASCII in ASCII) would
// otherwise be other bytes, ASCII's "?" or none, so the encoding's default terminator ends the
// lines instead. Empty for an empty terminator.
std::string lineEndBytes(std::string_view terminator, int encoding);

// The offset of the first terminator that starts at or after `from`, or -1.
long findTerminator(std::string_view bytes, std::string_view terminator, int encoding,
                    std::size_t from = 0);
long findTerminator(const DataQue& queue, std::string_view terminator, int encoding,
                    std::size_t from = 0);

// The bytes between the terminators, in order: one piece more than there are terminators, so
// the last one is empty when the bytes end with a terminator. An empty terminator leaves the
// bytes whole.
std::vector<std::string_view> splitAtTerminators(std::string_view bytes,
                                                 std::string_view terminator, int encoding);

// Whether the bytes end with a (non-empty) terminator that starts where a character does.
bool endsWithTerminator(std::string_view bytes, std::string_view terminator, int encoding);

// Of a full queue that holds no terminator (a line longer than the queue): how many of its
// first bytes go out as a piece of the line. The piece ends on a whole character and before
// the longest tail that could be the start of the terminator, so that neither a character nor
// the terminator is cut; what is held back comes with the next piece, or ends the line.
std::size_t overlongPieceLength(const DataQue& queue, std::string_view terminator, int encoding);

}  // namespace halyon
