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

std::size_t ChunkedBody::take(std::string_view bytes) {
  std::size_t taken = 0;
  while (taken < bytes.size() && state_ != State::ended && state_ != State::broken) {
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
  }
  return taken;
}

bool ChunkedBody::step(char byte) {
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
      if (byte == '\r') {
        state_ = State::sizeLineLf;
        return true;
      }
      if (byte != ';' && byte != ' ' && byte != '\t') return false;
      state_ = State::extension;
      return true;
    }
    case State::extension:
      if (byte == '\r') {
        state_ = State::sizeLineLf;
        return true;
      }
      return !isControl(byte);
    case State::sizeLineLf:
      if (byte != '\n') return false;
      state_ = size_ == 0 ? State::finalCr : State::data;
      return true;
    case State::dataCr:
      if (byte != '\r') return false;
      state_ = State::dataLf;
      return true;
    case State::dataLf:
      if (byte != '\n') return false;
      state_ = State::sizeStart;
      return true;
    case State::finalCr:
      if (byte != '\r') return false;
      state_ = State::finalLf;
      return true;
    case State::finalLf:
      if (byte != '\n') return false;
      state_ = State::ended;
      return true;
    case State::data:
    case State::ended:
    case State::broken:
      break;
  }
  return false;
}

}  // namespace helper
