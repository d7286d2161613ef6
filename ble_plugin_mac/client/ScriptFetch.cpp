#include "ble_plugin_mac/client/ScriptFetch.h"

#include <algorithm>

#include "ble_plugin_mac/client/Timeouts.h"

namespace hble::mac {

ScriptFetch::ScriptFetch(int port) : client_(port, kIdleFetchWait) {}

std::optional<HelperAnswer> ScriptFetch::next(const std::string& path, const std::string& body) {
  const auto now = Clock::now();
  std::chrono::microseconds wait = kIdleFetchWait;
  if (inFlight_) {
    if (!inFlight_->received.empty() && now - inFlight_->answerBegan >= kDefaultAnswerTimeout) {
      // An answer that began long ago and has not ended never will.
      client_.abandon();
      pause();
      return std::nullopt;
    }
    // Nothing has come since the last look: nothing to read, no wait.
    if (!client_.hasNews()) return std::nullopt;
    wait = kIdleReadOnWait;
  } else if (now < pausedUntil_) {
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
      return std::nullopt;
    case HelperClient::Progress::noAnswer:
      pause();
      return std::nullopt;
    case HelperClient::Progress::refused:
      inFlight_.reset();
      return std::nullopt;
  }
  return std::nullopt;
}

void ScriptFetch::pause() {
  inFlight_.reset();
  pause_ = pause_.count() == 0 ? kFirstIdlePause : std::min(pause_ * 2, kLongestIdlePause);
  pausedUntil_ = Clock::now() + pause_;
}

}  // namespace hble::mac
