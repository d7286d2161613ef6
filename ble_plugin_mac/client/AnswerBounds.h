#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hble::mac {

// Holds one answer of the helper to the limits the helper holds a request to, as its bytes are
// handed to the HTTP library: a head (status line and header lines, up to the blank line) of at
// most ble::link::kLargestHead bytes, and at most ble::link::kLargestBody bytes after it. An
// interim answer ("100 Continue") is followed by another head, held to the same limit. A body
// whose announced length passes the limit is refused before any of it is read.
//
// A head ends where the HTTP library ends it, so that the limits count what the library reads:
// a final head at its blank line; an interim one at the line after its status line, which the
// library takes for its blank line whatever it holds. An interim answer with anything but the
// blank line there is refused.
class AnswerBounds {
 public:
  // How many of `bytes`, from the start, may be handed on: all of them, or those up to the end
  // of the head (so that the next call sees the head judged), or none once a limit is passed.
  std::size_t admit(std::string_view bytes);

  // A limit was passed: nothing more of this answer may be read.
  bool exceeded() const { return exceeded_; }

  // How many bytes from the answer's start are interim answers, all of them handed on: the HTTP
  // library keeps nothing of them.
  std::uint64_t interimBytes() const { return interimBytes_; }

 private:
  // Judges the head once `byte`, a line end or a byte after an interim status line, has been
  // added to it; false when that makes the head one that is refused.
  bool judgeHeadByte(char byte);
  // The final head just ended: its body follows.
  void judgeHead();

  bool inHead_ = true;
  std::string head_;
  // The length of the head's status line with its line end; 0 until that has come.
  std::size_t statusLineLength_ = 0;
  bool interim_ = false;
  std::uint64_t interimBytes_ = 0;
  std::uint64_t bodyRead_ = 0;
  bool exceeded_ = false;
};

}  // namespace hble::mac
