#pragma once

namespace helper::testing {

// The segments carrying data that a connected TCP socket has received so far, or -1 when the
// system does not say. What one send of a few hundred bytes puts on the loopback wire arrives
// as one segment; the same bytes sent in two pieces arrive as two.
long dataSegmentsReceived(int socket);

}  // namespace helper::testing
