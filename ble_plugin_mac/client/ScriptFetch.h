#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "ble_plugin_mac/client/AnswerStream.h"
#include "ble_plugin_mac/client/HelperClient.h"

namespace hble::mac {

// The idle calls' requests for a due script, on a connection of their own so that calls the
// user makes never wait behind them. An idle call waits for the helper at most kIdleFetchWait
// (beyond that it only reads again what it holds of an answer, within the limits of an answer).
// A request whose answer has not come by then stays in flight, and a later idle call takes the
// answer when it comes: the helper takes a script off its queue when it answers, so an answer
// given up would be a script lost. While a request is in flight, and for a pause after one that
// got no answer (1 s, doubling up to 30 s, forgotten once the helper answers), no request is
// sent. An answer must end within the default answer timeout of its first byte; what has come
// of it is read before that is judged. A refused connection costs nothing and is tried again at
// the next idle call.
class ScriptFetch {
 public:
  explicit ScriptFetch(int port);
  ScriptFetch(const ScriptFetch&) = delete;
  ScriptFetch& operator=(const ScriptFetch&) = delete;

  // The answer to the script request `body` at `path`, when one came during this call (to a
  // request of this call or of an earlier one).
  std::optional<HelperAnswer> next(const std::string& path, const std::string& body);

 private:
  using Clock = std::chrono::steady_clock;

  // Gives up the request in flight when its answer began too long ago; nothing, always.
  std::optional<HelperAnswer> abandonIfOverdue();
  // Ends the request in flight without its answer and pauses before the next.
  void pause();

  HelperClient client_;
  std::optional<HeldExchange> inFlight_;
  std::chrono::seconds pause_{0};
  Clock::time_point pausedUntil_{};
};

}  // namespace hble::mac
