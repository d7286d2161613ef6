#include "helper/ChunkedBody.h"

#include <algorithm>
#include <cstdint>

#include "fm_text/Characters.h"

namespace helper {
namespace {

bool isControl(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u < 0x20 && c != '\t') || u == 0x7F;
}

}  // namespace

std::size_t ChunkedBody::take(std::string_view bytes, std::uint64_t room) {
  std::size_t taken = 0;
  while (taken < bytes.size() && state_ != State::ended && state_ != State::broken &&
         state_ != State::tooLarge) {
    if (state_ == State::data) {
      const auto run = static_cast<std::size_t>(
          std::min<std::uint64_t>(size_, bytes.size() - taken));
      taken += run;
      size_ -= run;
      if (size_ == 0) state_ = State::dataCr;
      continue;
    }
    if (!step(bytes[taken])) {
      state_ = State::broken;
      break;
    }
    ++taken;
    // Refused as soon as its size says so, not once that many bytes have come.
    if (state_ == State::size && size_ > room - std::min<std::uint64_t>(room, taken)) {
      state_ = State::tooLarge;
    }
  }
  return taken;
}

bool ChunkedBody::step(char byte) {
  // Moves to `next` when the byte is `wanted`.
  const auto expect = [this, byte](char wanted, State next) {
    if (byte != wanted) return false;
    state_ = next;
    return true;
  };
  const bool inSizeLine =
      state_ == State::sizeStart || state_ == State::size || state_ == State::extension;
  // A size line is short; one longer than a size and a few extensions is not a chunk. Its
  // CR LF is not counted.
  if (inSizeLine && byte != '\r' && ++sizeLineLength_ > kLongestSizeLine) return false;
  switch (state_) {
    case State::sizeStart:
    case State::size: {
      const int digit = fmtext::hexDigitValue(byte);
      if (digit >= 0) {
        // A size past 64 bits is past every body limit: the framing is not believed.
        if (size_ > (UINT64_MAX >> 4)) return false;
        size_ = size_ * 16 + static_cast<std::uint64_t>(digit);
        state_ = State::size;
        return true;
      }
      if (state_ == State::sizeStart) return false;
      if (expect('\r', State::sizeLineLf)) return true;
      if (byte != ';' && byte != ' ' && byte != '\t') return false;
      state_ = State::extension;
      return true;
    }
    case State::extension: return expect('\r', State::sizeLineLf) || !isControl(byte);
    case State::sizeLineLf: return expect('\n', size_ == 0 ? State::finalCr : State::data);
    case State::dataCr: return expect('\r', State::dataLf);
    case State::dataLf:
      sizeLineLength_ = 0;
      return expect('\n', State::sizeStart);
    case State::finalCr: return expect('\r', State::finalLf);
    case State::finalLf: return expect('\n', State::ended);
    case State::data:
    case State::ended:
    case State::broken:
    case State::tooLarge:
      break;
  }
  return false;
}

}  // namespace helper
