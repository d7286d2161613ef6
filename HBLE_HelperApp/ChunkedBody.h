#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace helper {

// Follows a chunked body as its bytes are read, to know where it ends and whether it is well
// framed: each chunk a size in hexadecimal digits (an extension may follow after ';', blanks
// or a semicolon), CR LF, that many bytes, CR LF; then a chunk of size 0 and a final CR LF
// (the service takes no trailer fields). The size and extensions of a chunk-size line, its
// CR LF aside, are at most kLongestSizeLine bytes long.
class ChunkedBody {
 public:
  static constexpr std::size_t kLongestSizeLine = 4096;

  // How many of `bytes`, from the start, belong to the body: all of them, or those up to the
  // body's end, or those before the first byte that breaks the framing, or those up to the
  // size digit that announces a chunk larger than `room`, the bytes the body may still take
  // from the start of `bytes`.
  std::size_t take(std::string_view bytes, std::uint64_t room);

  bool ended() const { return state_ == State::ended; }
  bool broken() const { return state_ == State::broken; }
  // A chunk announced more bytes than the body had room for; nothing after its size was read.
  bool tooLarge() const { return state_ == State::tooLarge; }

 private:
  enum class State {
    sizeStart,   // the first digit of a chunk size
    size,        // more digits, an extension, or the line's CR
    extension,   // up to the line's CR
    sizeLineLf,  // the LF after a size line
    data,        // the chunk's bytes
    dataCr,      // the CR after them
    dataLf,      // the LF after them
    finalCr,     // the CR that ends the body, after the last chunk
    finalLf,     // and its LF
    ended,
    broken,
    tooLarge,
  };

  // Moves past one framing byte; false when it breaks the framing.
  bool step(char byte);

  State state_ = State::sizeStart;
  std::uint64_t size_ = 0;  // of the chunk whose size is being read, then what is left of it
  std::size_t sizeLineLength_ = 0;  // bytes of size and extensions of the current size line
};

}  // namespace helper
