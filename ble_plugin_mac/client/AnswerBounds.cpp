#include "ble_plugin_mac/client/AnswerBounds.h"

#include <algorithm>
#include <limits>

#include "ble_api/HeadLines.h"
#include "ble_api/LinkSocket.h"

namespace hble::mac {
namespace {

// The status code of a head's first line ("HTTP/1.1 200 OK"); 0 when it has none.
int statusOf(std::string_view head) {
  const auto space = head.find(' ');
  if (space == std::string_view::npos || head.size() < space + 4) return 0;
  int status = 0;
  for (std::size_t i = space + 1; i < space + 4; ++i) {
    if (head[i] < '0' || head[i] > '9') return 0;
    status = status * 10 + (head[i] - '0');
  }
  return status;
}

// The largest length any "Content-Length" line of `head` announces (digits only; a longer run
// of digits than fits counts as the largest number), 0 when none does.
std::uint64_t largestAnnouncedLength(std::string_view head) {
  constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t largest = 0;
  ble::link::forEachHeaderLine(head, [&](std::string_view line) {
    auto value = ble::link::headerValue(line, "content-length");
    if (!value) return true;
    while (!value->empty() && (value->front() == ' ' || value->front() == '\t')) {
      value->remove_prefix(1);
    }
    std::uint64_t length = 0;
    for (char c : *value) {
      if (c < '0' || c > '9') break;
      const auto digit = static_cast<std::uint64_t>(c - '0');
      length = length > (kLargest - digit) / 10 ? kLargest : length * 10 + digit;
    }
    largest = std::max(largest, length);
    return true;
  });
  return largest;
}

}  // namespace

std::size_t AnswerBounds::admit(std::string_view bytes) {
  if (exceeded_) return 0;
  if (!inHead_) {
    const std::uint64_t room = ble::link::kLargestBody - bodyRead_;
    if (room == 0) {
      exceeded_ = true;
      return 0;
    }
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), room));
    bodyRead_ += n;
    return n;
  }
  // Byte by byte up to the end of the head, so that the head is judged before its body is read.
  std::size_t taken = 0;
  while (taken < bytes.size() && inHead_) {
    const char byte = bytes[taken++];
    head_.push_back(byte);
    // A head that has not ended by its last allowed byte is refused there, as the helper
    // refuses a request's.
    if (((byte == '\n' || interim_) && !judgeHeadByte(byte)) ||
        (inHead_ && head_.size() >= ble::link::kLargestHead)) {
      exceeded_ = true;
      return 0;
    }
  }
  return taken;
}

bool AnswerBounds::judgeHeadByte(char byte) {
  if (interim_) {
    constexpr std::string_view kBlankLine = "\r\n";
    const std::size_t at = head_.size() - statusLineLength_ - 1;
    if (byte != kBlankLine[at]) return false;
    if (at + 1 == kBlankLine.size()) {
      // The next head begins.
      interimBytes_ += head_.size();
      head_.clear();
      statusLineLength_ = 0;
      interim_ = false;
    }
  } else if (statusLineLength_ == 0) {
    statusLineLength_ = head_.size();
    interim_ = statusOf(head_) == 100;
  } else if (std::string_view(head_).ends_with("\n\r\n")) {
    judgeHead();
  }
  return true;
}

void AnswerBounds::judgeHead() {
  inHead_ = false;
  if (largestAnnouncedLength(head_) > ble::link::kLargestBody) exceeded_ = true;
  head_.clear();
  head_.shrink_to_fit();
}

}  // namespace hble::mac
