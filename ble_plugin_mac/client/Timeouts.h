#pragma once

#include <httplib.h>

#include <chrono>

namespace hble::mac {

// How long the plug-in waits for the helper.

// The answer to a request whose operation does not wait for a device: the HTTP library's
// default read timeout.
inline constexpr std::chrono::microseconds kDefaultAnswerTimeout =
    std::chrono::seconds(CPPHTTPLIB_READ_TIMEOUT_SECOND) +
    std::chrono::microseconds(CPPHTTPLIB_READ_TIMEOUT_USECOND);

// What the helper may take beyond an operation's own wait for a device.
inline constexpr std::chrono::seconds kAnswerMargin{5};

// No wait is longer than this, however long the timeout it was given: a day.
inline constexpr std::chrono::seconds kLongestWait{86400};

// The answer to an operation that waits up to `operationSeconds` for a device: that long
// plus the margin, within the longest wait. A timeout that is not a number, or negative, adds
// nothing to the margin.
std::chrono::microseconds answerTimeout(double operationSeconds);

// `seconds` without its fraction, within 0 and the longest wait.
std::chrono::seconds wholeSeconds(double seconds);

}  // namespace hble::mac
