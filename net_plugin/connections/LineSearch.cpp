/*
 * Finds line terminators in received bytes only at offsets where a character of the encoding may
 * start, and cuts those bytes into lines or into pieces of a line too long for the queue.
 * lineEndBytes gives the bytes to look for, and every other function here takes those bytes as its
 * terminator. findTerminator wraps findBytes and skips matches that straddle two characters; the
 * split, end test and piece length all build on it. The queue overloads search the held bytes in
 * place through PeekData, so the caller must hold the queue's lock until it is done with the
 * result.
 */
#include "net_plugin/connections/LineSearch.h"

#include <algorithm>

#include "net_plugin/encoding/Conversions.h"
#include "net_plugin/encoding/DataEncoding.h"

namespace halyon {
namespace {

std::size_t roundUp(std::size_t offset, std::size_t unit) {
  // Rounds up to a multiple of unit: offset 3 with unit 2 gives 4, and 4 stays 4; unit comes from
  // codeUnitSize, so it is 1 or 2.
  return (offset + unit - 1) / unit * unit;
}

}  // namespace

std::string lineEndBytes(std::string_view terminator, int encoding) {
  std::string bytes;
  if (!encodeExactly(terminator, encoding, bytes)) {
    // If the default cannot be encoded either, bytes stays empty, because encodeExactly assigns
    // only on success.
    encodeExactly(getDefaultTerminator(encoding), encoding, bytes);
  }
  return bytes;
}

long findTerminator(std::string_view bytes, std::string_view terminator, int encoding,
                    std::size_t from) {
  const std::size_t unit = codeUnitSize(encoding);
  for (;;) {
    // In UTF-16 with terminator bytes 00 0A, a match at odd offset 3 is refused and the search
    // restarts at 4; from grows every round, so the loop ends.
    const long at = findBytes(bytes, terminator, roundUp(from, unit));
    if (at < 0 || static_cast<std::size_t>(at) % unit == 0) return at;
    // Its bytes straddle two characters: the search goes on at the next character.
    from = static_cast<std::size_t>(at) + 1;
  }
}

long findTerminator(const DataQue& queue, std::string_view terminator, int encoding,
                    std::size_t from) {
  return findTerminator(queue.PeekData(queue.size()), terminator, encoding, from);
}

std::vector<std::string_view> splitAtTerminators(std::string_view bytes,
                                                 std::string_view terminator, int encoding) {
  std::vector<std::string_view> pieces;
  std::size_t from = 0;
  for (;;) {
    // An empty terminator is never searched, because it would match at every from and the loop
    // would not advance.
    const long at = terminator.empty() ? -1 : findTerminator(bytes, terminator, encoding, from);
    if (at < 0) break;
    pieces.push_back(bytes.substr(from, static_cast<std::size_t>(at) - from));
    from = static_cast<std::size_t>(at) + terminator.size();
  }
  pieces.push_back(bytes.substr(from));
  return pieces;
}

bool endsWithTerminator(std::string_view bytes, std::string_view terminator, int encoding) {
  if (terminator.empty() || bytes.size() < terminator.size()) return false;
  const std::size_t last = bytes.size() - terminator.size();
  // Only a match starting exactly at last counts: with 5 UTF-16 bytes and a 2-byte terminator,
  // last is 3, the search starts at 4, and the answer is false.
  return findTerminator(bytes, terminator, encoding, last) == static_cast<long>(last);
}

std::size_t overlongPieceLength(const DataQue& queue, std::string_view terminator, int encoding) {
  const std::string_view held = queue.PeekData(queue.size());
  const std::size_t unit = codeUnitSize(encoding);
  std::size_t end = held.size();
  // The longest tail that begins the terminator where a terminator may begin.
  const std::size_t longest = std::min(terminator.empty() ? 0 : terminator.size() - 1, held.size());
  // With held bytes "abc\r" and terminator "\r\n", longest is 1, the tail "\r" begins the
  // terminator, and end becomes 3.
  for (std::size_t length = longest; length > 0; --length) {
    const std::size_t at = held.size() - length;
    if (at % unit == 0 && held.substr(at) == terminator.substr(0, length)) {
      end = at;
      break;
    }
  }
  // Also cuts before an unfinished character at the end, so the piece may be shorter than end.
  const std::size_t piece = wholeCharacterLength(held.substr(0, end), encoding);
  // Only a terminator longer than the queue is held back whole: nothing could be taken then.
  return piece > 0 ? piece : wholeCharacterLength(held, encoding);
}

}  // namespace halyon
