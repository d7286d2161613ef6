#include "ble_plugin_mac/client/ScriptFetch.h"

#include <algorithm>

#include "ble_plugin_mac/client/Timeouts.h"

namespace hble::mac {

ScriptFetch::ScriptFetch(int port) : client_(port, kIdleFetchWait) {}

std::optional<HelperAnswer> ScriptFetch::next(const std::string& path, const std::string& body) {
  std::chrono::microseconds wait = kIdleFetchWait;
  if (inFlight_) {
    // An attempt reads every byte it holds before it stops: nothing come since the last look
    // means nothing to read. What has come is read before the answer's time is judged, since
    // the idle calls may have come too late to see it in time.
    if (!client_.hasNews()) return abandonIfOverdue();
    wait = kIdleReadOnWait;
  } else if (Clock::now() < pausedUntil_) {
    return std::nullopt;
  } else {
    inFlight_.emplace();
  }

  std::optional<HelperAnswer> answer;
  switch (client_.postHeld(path, body, *inFlight_, wait, answer)) {
    case HelperClient::Progress::answered:
      inFlight_.reset();
      pause_ = std::chrono::seconds(0);
      return answer;
    case HelperClient::Progress::waiting:
      return abandonIfOverdue();
    case HelperClient::Progress::noAnswer:
      pause();
      return std::nullopt;
    case HelperClient::Progress::refused:
      inFlight_.reset();
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<HelperAnswer> ScriptFetch::abandonIfOverdue() {
  if (inFlight_->answerBegan &&
      Clock::now() - *inFlight_->answerBegan >= kDefaultAnswerTimeout) {
    // An answer that began long ago and has not ended never will.
    client_.abandon();
    pause();
  }
  return std::nullopt;
}

void ScriptFetch::pause() {
  inFlight_.reset();
  pause_ = pause_.count() == 0 ? kFirstIdlePause : std::min(pause_ * 2, kLongestIdlePause);
  pausedUntil_ = Clock::now() + pause_;
}

}  // namespace hble::mac
