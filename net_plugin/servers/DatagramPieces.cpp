#include "net_plugin/servers/DatagramPieces.h"

#include "net_plugin/connections/LineSearch.h"
#include "net_plugin/encoding/Conversions.h"

namespace halyon {

bool datagramPieces(std::string_view bytes, std::string_view terminator, int encoding,
                    std::vector<std::string>& pieces) {
  pieces.clear();
  std::vector<std::string_view> split = splitAtTerminators(bytes, terminator, encoding);
  // A trailing terminator ends the last piece rather than beginning an empty one.
  if (split.back().empty()) split.pop_back();
  for (const std::string_view piece : split) {
    // A half character is not replaced here as at a stream's end: the datagram was cut, or sent
    // wrong, and goes whole.
    if (DecodeString(piece, encoding, pieces.emplace_back()) != ConversionError::kNone) {
      pieces.clear();
      return false;
    }
  }
  return true;
}

}  // namespace halyon
