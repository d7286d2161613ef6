#include "net_plugin/scripts/ScheduledScripts.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "net_plugin/errors/ErrorCodes.h"

namespace halyon {
namespace {

// A piece of work carried to the host's thread.
struct HostTask {
  std::function<void()> work;
  bool done = false;
  // The waiter left (shutdown, cancelled): the work is dropped.
  bool abandoned = false;
};

struct ScriptQueue {
  std::mutex scheduling_mutex;
  // Signalled when an idle call finds the queue empty, at shutdown and on a cancelled wait.
  std::condition_variable released;
  std::deque<ScriptDescr> gSchedScripts;
  std::deque<std::shared_ptr<HostTask>> hostTasks;
  bool ScriptRunning = false;
  // Counts the idle calls that found the queue empty: a waiter resumes once it has moved past
  // the value it saw when it queued, so a request queued by another thread in the meantime
  // cannot hold it back.
  std::uint64_t emptyFindings = 0;
  std::atomic<bool> ShuttingDown{false};
};

ScriptQueue& scriptQueue() {
  static ScriptQueue queue;
  return queue;
}

// Appends the record; returns the value of emptyFindings a waiter has to see change.
std::uint64_t enqueue(ScriptDescr&& record) {
  ScriptQueue& queue = scriptQueue();
  std::lock_guard lock(queue.scheduling_mutex);
  queue.ScriptRunning = true;
  queue.gSchedScripts.push_back(std::move(record));
  return queue.emptyFindings;
}

void waitForIdleAfter(std::uint64_t seenFindings, const ScriptWaitCancel* cancel) {
  ScriptQueue& queue = scriptQueue();
  std::unique_lock lock(queue.scheduling_mutex);
  queue.released.wait(lock, [&] {
    return queue.emptyFindings != seenFindings ||
           queue.ShuttingDown.load(std::memory_order_acquire) ||
           (cancel != nullptr && cancel->cancelled());
  });
}

// A request that cannot be queued still waits when asked to, as a queued one would.
std::uint64_t currentFindings() {
  ScriptQueue& queue = scriptQueue();
  std::lock_guard lock(queue.scheduling_mutex);
  return queue.emptyFindings;
}

// Queues the record under the names; none when a name is empty.
std::optional<std::uint64_t> enqueueNamed(const fmx::Text& fileName, const fmx::Text& scriptName,
                                          ScriptDescr&& record) {
  if (fileName.GetSize() == 0 || scriptName.GetSize() == 0) return std::nullopt;
  record.fileName = fileName;
  record.scriptName = scriptName;
  return enqueue(std::move(record));
}

int schedule(const fmx::Text& fileName, const fmx::Text& scriptName, ScriptDescr&& record,
             bool wait, const ScriptWaitCancel* cancel) {
  if (isShuttingDown()) return 0;
  const std::optional<std::uint64_t> queued =
      enqueueNamed(fileName, scriptName, std::move(record));
  if (wait) waitForIdleAfter(queued ? *queued : currentFindings(), cancel);
  return queued ? 0 : kErrScriptNameEmpty;
}

// Takes the head record; false when the queue is empty, in which case the waiters are
// released (the check and the release are one step, so no record slips in between).
bool takeHeadOrRelease(ScriptDescr& record) {
  ScriptQueue& queue = scriptQueue();
  {
    std::lock_guard lock(queue.scheduling_mutex);
    if (!queue.gSchedScripts.empty()) {
      record = std::move(queue.gSchedScripts.front());
      queue.gSchedScripts.pop_front();
      return true;
    }
    queue.ScriptRunning = false;
    ++queue.emptyFindings;
  }
  queue.released.notify_all();
  return false;
}

bool takeHead(ScriptDescr& record) {
  ScriptQueue& queue = scriptQueue();
  std::lock_guard lock(queue.scheduling_mutex);
  if (queue.gSchedScripts.empty()) return false;
  record = std::move(queue.gSchedScripts.front());
  queue.gSchedScripts.pop_front();
  return true;
}

fmx::ErrorCode startScript(const ScriptDescr& record) {
  if (record.scriptName.GetSize() == 0) return kErrScriptNameMissingAtRun;
  if (gFMX_ExternCallPtr == nullptr || gFMX_ExternCallPtr->startScript == nullptr) {
    return fmx::kErrNoHost;
  }
  fmx::Data parameter;
  if (record.isText) {
    parameter.SetAsText(record.text, parameter.GetLocale(), fmx::Data::kText);
  } else {
    parameter.SetAsNumber(record.number);
  }
  return gFMX_ExternCallPtr->startScript(&record.fileName, &record.scriptName, record.control,
                                         &parameter);
}

std::shared_ptr<HostTask> takeHostTask() {
  ScriptQueue& queue = scriptQueue();
  std::lock_guard lock(queue.scheduling_mutex);
  while (!queue.hostTasks.empty()) {
    std::shared_ptr<HostTask> task = std::move(queue.hostTasks.front());
    queue.hostTasks.pop_front();
    if (!task->abandoned && !queue.ShuttingDown.load(std::memory_order_acquire)) return task;
  }
  return nullptr;
}

void runHostTasks() {
  ScriptQueue& queue = scriptQueue();
  while (std::shared_ptr<HostTask> task = takeHostTask()) {
    try {
      task->work();
    } catch (...) {
      // Nothing may reach the host; the waiter learns only that the task has run.
    }
    {
      std::lock_guard lock(queue.scheduling_mutex);
      task->done = true;
    }
    queue.released.notify_all();
  }
}

}  // namespace

bool RunOnHostThread(std::function<void()> work, const ScriptWaitCancel* cancel) {
  ScriptQueue& queue = scriptQueue();
  auto task = std::make_shared<HostTask>();
  task->work = std::move(work);
  std::unique_lock lock(queue.scheduling_mutex);
  const auto givenUp = [&] {
    return queue.ShuttingDown.load(std::memory_order_acquire) ||
           (cancel != nullptr && cancel->cancelled());
  };
  if (givenUp()) return false;
  queue.hostTasks.push_back(task);
  queue.released.wait(lock, [&] { return task->done || givenUp(); });
  if (!task->done) task->abandoned = true;
  return task->done;
}

int ScheduleScript(const fmx::Text& fileName, const fmx::Text& scriptName,
                   const fmx::FixPt& number, bool wait, const ScriptWaitCancel* cancel) {
  ScriptDescr record;
  record.number = number;
  return schedule(fileName, scriptName, std::move(record), wait, cancel);
}

std::optional<ScriptMark> QueueScript(const fmx::Text& fileName, const fmx::Text& scriptName,
                                      const fmx::FixPt& number) {
  if (isShuttingDown()) return std::nullopt;
  ScriptDescr record;
  record.number = number;
  return enqueueNamed(fileName, scriptName, std::move(record));
}

bool scriptSeenThrough(ScriptMark mark) {
  ScriptQueue& queue = scriptQueue();
  std::lock_guard lock(queue.scheduling_mutex);
  return queue.emptyFindings != mark || queue.ShuttingDown.load(std::memory_order_acquire);
}

int ScheduleScript(const fmx::Text& fileName, const fmx::Text& scriptName,
                   const std::string& text, fmx::Text::Encoding textEncoding,
                   const ScriptWaitCancel* cancel) {
  ScriptDescr record;
  record.text.AssignWithLength(text.data(), static_cast<fmx::uint32>(text.size()), textEncoding);
  record.isText = true;
  return schedule(fileName, scriptName, std::move(record), true, cancel);
}

fmx::ErrorCode RunScheduledScript() {
  runHostTasks();
  ScriptDescr record;
  if (!takeHeadOrRelease(record)) return 0;
  fmx::ErrorCode result = 0;
  // A failed start leaves the later records for the next idle call; the waiters stay waiting
  // until an idle call finds the queue empty.
  do {
    // Records left over at shutdown are dropped, never run.
    result = isShuttingDown() ? fmx::ErrorCode{0} : startScript(record);
  } while (result == 0 && takeHead(record));
  return result;
}

void startScheduling() {
  ScriptQueue& queue = scriptQueue();
  std::lock_guard lock(queue.scheduling_mutex);
  queue.gSchedScripts.clear();
  queue.hostTasks.clear();
  queue.ScriptRunning = false;
  queue.ShuttingDown.store(false, std::memory_order_release);
}

void stopScheduling() {
  ScriptQueue& queue = scriptQueue();
  {
    std::lock_guard lock(queue.scheduling_mutex);
    queue.ShuttingDown.store(true, std::memory_order_release);
    queue.gSchedScripts.clear();
    queue.hostTasks.clear();
    queue.ScriptRunning = false;
  }
  queue.released.notify_all();
}

bool isShuttingDown() {
  return scriptQueue().ShuttingDown.load(std::memory_order_acquire);
}

bool isScriptRunning() {
  ScriptQueue& queue = scriptQueue();
  std::lock_guard lock(queue.scheduling_mutex);
  return queue.ScriptRunning;
}

std::size_t scheduledScriptCount() {
  ScriptQueue& queue = scriptQueue();
  std::lock_guard lock(queue.scheduling_mutex);
  return queue.gSchedScripts.size();
}

std::size_t hostTaskCount() {
  ScriptQueue& queue = scriptQueue();
  std::lock_guard lock(queue.scheduling_mutex);
  return static_cast<std::size_t>(
      std::count_if(queue.hostTasks.begin(), queue.hostTasks.end(),
                    [](const auto& task) { return !task->abandoned; }));
}

void cancelScriptWait(ScriptWaitCancel& cancel) {
  ScriptQueue& queue = scriptQueue();
  {
    // Set under the lock, so a waiter between its test and its sleep cannot miss it.
    std::lock_guard lock(queue.scheduling_mutex);
    cancel.cancelled_.store(true, std::memory_order_release);
  }
  queue.released.notify_all();
}

}  // namespace halyon
