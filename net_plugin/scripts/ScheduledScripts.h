#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "fmx/FMX.h"

// The queue through which the plug-in's background threads ask the host to run FileMaker
// scripts. Background threads never call into the host: they queue a request here, and the
// host's idle calls start queued scripts on the host's own thread.
namespace halyon {

// One queued script request.
struct ScriptDescr {
  fmx::uchar control = fmx::kScriptControlPause;
  fmx::Text fileName;
  fmx::Text scriptName;
  fmx::FixPt number;
  fmx::Text text;
  bool isText = false;
};

// Lets the owner of a waiting thread end its wait early (the connection or server it serves
// is closing), without stopping the whole plug-in.
class ScriptWaitCancel {
 public:
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

 private:
  friend void cancelScriptWait(ScriptWaitCancel& cancel);
  std::atomic<bool> cancelled_{false};
};

// Queues a script whose parameter is a number (a connection or server id). 0 when queued (or
// while the plug-in shuts down, when nothing is queued), -20 for an empty file or script name.
// With `wait`, returns only once its script has had its turn: an idle call has started it and
// the host has come back to the next idle call that runs scripts (it runs what an idle call
// starts before that), however many other requests are queued meanwhile; or on shutdown, or
// when `cancel` is cancelled. A request that cannot be queued waits as a queued one would.
int ScheduleScript(const fmx::Text& fileName, const fmx::Text& scriptName,
                   const fmx::FixPt& number, bool wait, const ScriptWaitCancel* cancel = nullptr);

// Tells, without waiting, when a script queued by QueueScript has been started.
using ScriptMark = std::uint64_t;

// Queues a script whose parameter is a number, without waiting, as ScheduleScript does; the mark
// lets scriptSeenThrough tell when an idle call has started it. None when nothing was queued
// (an empty name, or the plug-in shuts down).
std::optional<ScriptMark> QueueScript(const fmx::Text& fileName, const fmx::Text& scriptName,
                                      const fmx::FixPt& number);
// True once the script has had its turn as a waiting request's has (started by an idle call,
// and the host has come back to the next one), or once the plug-in shuts down.
bool scriptSeenThrough(ScriptMark mark);

// Queues a script whose parameter is the text (UTF-8, assigned with `textEncoding`) and
// always waits as above.
int ScheduleScript(const fmx::Text& fileName, const fmx::Text& scriptName,
                   const std::string& text, fmx::Text::Encoding textEncoding,
                   const ScriptWaitCancel* cancel = nullptr);

// Runs `task` on the host's thread, first thing in the next idle call that starts scheduled
// scripts, and waits for it: true once it has run. False, and the task never runs, when the
// plug-in shuts down or `cancel` is cancelled first. For work that needs the host's
// calculation environment, which no other thread may use; the task must not touch anything
// the caller owns, since the caller may stop waiting at any moment.
bool RunOnHostThread(std::function<void()> task, const ScriptWaitCancel* cancel = nullptr);

// Called by the idle hooks on the host's thread: releases the threads whose scripts earlier idle
// calls started, runs the waiting host tasks, then starts the queued scripts in order through
// the host's start-script callback, stopping at the first failure (the rest wait for the next
// idle call).
fmx::ErrorCode RunScheduledScript();

// Start-up: clears the shutting-down flag and drops anything left from an earlier run.
void startScheduling();
// Shutdown: sets the shutting-down flag, drops every queued request and ends every wait.
void stopScheduling();
// True from stopScheduling until the next startScheduling.
bool isShuttingDown();
// True from the queueing of a request until an idle call finds the queue empty.
bool isScriptRunning();
// The number of queued requests.
std::size_t scheduledScriptCount();
// The number of host tasks waiting for their idle call.
std::size_t hostTaskCount();

// Ends the waits that watch `cancel`.
void cancelScriptWait(ScriptWaitCancel& cancel);

}  // namespace halyon
