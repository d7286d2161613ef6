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
class AnswerBounds {
 public:
  // How many of `bytes`, from the start, may be handed on: all of them, or those up to the end
  // of the head (so that the next call sees the head judged), or none once a limit is passed.
  std::size_t admit(std::string_view bytes);

  // A limit was passed: nothing more of this answer may be read.
  bool exceeded() const { return exceeded_; }

 private:
  // The head just ended: an interim answer starts another, a final one its body.
  void judgeHead();

  bool inHead_ = true;
  std::string head_;
  std::uint64_t bodyRead_ = 0;
  bool exceeded_ = false;
};

}  // namespace hble::mac
