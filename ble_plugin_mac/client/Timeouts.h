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

// A connection idle this long is not used again: the helper drops one idle for 5 s, and a
// request sent into that close would be lost without an answer.
inline constexpr std::chrono::seconds kLongestReuse{4};

// An idle call's fetch of a due script holds the host at most this long, connecting included
// (a healthy helper answers in well under a millisecond); an answer that takes longer is taken
// by a later idle call.
inline constexpr std::chrono::seconds kIdleFetchWait{1};
// A later idle call that finds more of a late answer come reads on for at most this long; the
// whole of that answer must come within the default answer timeout of its first byte.
inline constexpr std::chrono::milliseconds kIdleReadOnWait{100};
// After a script request that got no answer, idle calls send none for a pause that starts
// here and doubles up to the longest.
inline constexpr std::chrono::seconds kFirstIdlePause{1};
inline constexpr std::chrono::seconds kLongestIdlePause{30};

// No wait is longer than this, however long the timeout it was given: a day.
inline constexpr std::chrono::seconds kLongestWait{86400};

// The answer to an operation that waits up to `operationSeconds` for a device: that long
// plus the margin, within the longest wait. A timeout that is not a number, or negative, adds
// nothing to the margin.
std::chrono::microseconds answerTimeout(double operationSeconds);

// `seconds` without its fraction, within 0 and the longest wait.
std::chrono::seconds wholeSeconds(double seconds);

}  // namespace hble::mac
