#include "net_plugin/servers/DatagramPieces.h"

#include "net_plugin/connections/LineSearch.h"
#include "net_plugin/encoding/Conversions.h"

namespace halyon {

bool datagramPieces(std::string_view bytes, std::string_view terminator, int encoding,
                    std::vector<std::string>& pieces) {
  pieces.clear();
  std::size_t from = 0;
  while (from < bytes.size()) {
    const long at = terminator.empty() ? -1 : findTerminator(bytes, terminator, encoding, from);
    const std::size_t end = at < 0 ? bytes.size() : static_cast<std::size_t>(at);
    if (DecodeString(bytes.substr(from, end - from), encoding, pieces.emplace_back()) !=
        ConversionError::kNone) {
      pieces.clear();
      return false;
    }
    from = at < 0 ? bytes.size() : end + terminator.size();
  }
  return true;
}

}  // namespace halyon
