/*
 * Turns a host timeout in seconds into bounded waits: 2.5 gives 2.5 + 5 = 7.5 s, or 7,500,000 µs,
 * and wholeSeconds(3.7) gives 3 s.
 */
#include "ble_plugin_mac/client/Timeouts.h"

#include <cmath>

namespace hble::mac {

std::chrono::microseconds answerTimeout(double operationSeconds) {
  const double longest = static_cast<double>(kLongestWait.count());
  const double margin = static_cast<double>(kAnswerMargin.count());
  // Compared so that NaN falls to the margin and infinity to the longest wait.
  double total = margin;
  if (operationSeconds > 0) total = operationSeconds < longest ? operationSeconds + margin : longest;
  // A timeout just under the longest wait, such as 86399 s, plus the 5 s margin would pass it, so
  // 86404 is capped at 86400.
  if (total > longest) total = longest;
  return std::chrono::microseconds(std::llround(total * 1e6));
}

std::chrono::seconds wholeSeconds(double seconds) {
  const double longest = static_cast<double>(kLongestWait.count());
  if (!(seconds > 0)) return std::chrono::seconds(0);
  if (seconds >= longest) return kLongestWait;
  return std::chrono::seconds(static_cast<long long>(std::trunc(seconds)));
}

}  // namespace hble::mac
