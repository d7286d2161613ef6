#include "net_plugin/scripts/ScheduledScripts.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <iterator>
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

// Every request gets a ticket, in queue order; a request that could not be queued gets one too,
// so that it waits as a queued one would.
using Ticket = std::uint64_t;

struct QueuedScript {
  ScriptDescr record;
  Ticket ticket = 0;
};

// A thread waiting until its script has had its turn. Each has a condition of its own, so that
// an idle call wakes only the threads whose scripts it has seen through, not every waiter.
struct ScriptWaiter {
  Ticket ticket = 0;
  const ScriptWaitCancel* cancel = nullptr;
  std::condition_variable wake;
  bool released = false;
};

struct ScriptQueue {
  std::mutex scheduling_mutex;
  // Signalled when a host task has run, at shutdown and on a cancelled wait.
  std::condition_variable released;
  std::deque<QueuedScript> gSchedScripts;
  std::deque<std::shared_ptr<HostTask>> hostTasks;
  // The waiting threads, in the order of their tickets.
  std::deque<ScriptWaiter*> waiters;
  bool ScriptRunning = false;
  Ticket lastTicket = 0;
  // The requests an idle call has taken off the queue (started, or failed to start) or found
  // gone: every ticket up to this one.
  Ticket takenThrough = 0;
  // The requests whose scripts have had their turn: taken by an earlier idle call than the
  // current one, since the host runs the scripts an idle call starts before it idles again.
  // Each request waits for its own, so a busy queue holds nobody back.
  Ticket releasedThrough = 0;
  std::atomic<bool> ShuttingDown{false};
};

ScriptQueue& scriptQueue() {
  static ScriptQueue queue;
  return queue;
}

// Releases the waiters whose tickets are through `ticket`. Called with the lock held; each
// waiter is woken under it, since a released waiter may return and take its condition with it
// as soon as the lock is free.
void releaseThrough(ScriptQueue& queue, Ticket ticket) {
  queue.releasedThrough = std::max(queue.releasedThrough, ticket);
  while (!queue.waiters.empty() && queue.waiters.front()->ticket <= queue.releasedThrough) {
    ScriptWaiter* waiter = queue.waiters.front();
    queue.waiters.pop_front();
    waiter->released = true;
    waiter->wake.notify_one();
  }
}

// Wakes every waiter without releasing it, so that each looks at shutdown and its cancel.
void wakeAllWaiters(ScriptQueue& queue) {
  for (ScriptWaiter* waiter : queue.waiters) waiter->wake.notify_one();
}

// Appends the record; returns its ticket.
Ticket enqueue(ScriptDescr&& record) {
  ScriptQueue& queue = scriptQueue();
  std::lock_guard lock(queue.scheduling_mutex);
  queue.ScriptRunning = true;
  const Ticket ticket = ++queue.lastTicket;
  queue.gSchedScripts.push_back({std::move(record), ticket});
  return ticket;
}

// A ticket for a request that cannot be queued: it is seen through with the records queued
// before it, or by the next idle call that finds the queue empty.
Ticket ticketWithoutRecord() {
  ScriptQueue& queue = scriptQueue();
  std::lock_guard lock(queue.scheduling_mutex);
  return ++queue.lastTicket;
}

void waitForTurn(Ticket ticket, const ScriptWaitCancel* cancel) {
  ScriptQueue& queue = scriptQueue();
  std::unique_lock lock(queue.scheduling_mutex);
  const auto givenUp = [&] {
    return queue.ShuttingDown.load(std::memory_order_acquire) ||
           (cancel != nullptr && cancel->cancelled());
  };
  if (queue.releasedThrough >= ticket || givenUp()) return;
  ScriptWaiter waiter;
  waiter.ticket = ticket;
  waiter.cancel = cancel;
  // Tickets are mostly waited for in the order they were handed out: the place is near the end.
  auto place = queue.waiters.end();
  while (place != queue.waiters.begin() && (*std::prev(place))->ticket > ticket) --place;
  queue.waiters.insert(place, &waiter);
  waiter.wake.wait(lock, [&] { return waiter.released || givenUp(); });
  if (!waiter.released) {
    queue.waiters.erase(std::find(queue.waiters.begin(), queue.waiters.end(), &waiter));
  }
}

// Queues the record under the names; none when a name is empty.
std::optional<Ticket> enqueueNamed(const fmx::Text& fileName, const fmx::Text& scriptName,
                                   ScriptDescr&& record) {
  if (fileName.GetSize() == 0 || scriptName.GetSize() == 0) return std::nullopt;
  record.fileName = fileName;
  record.scriptName = scriptName;
  return enqueue(std::move(record));
}

int schedule(const fmx::Text& fileName, const fmx::Text& scriptName, ScriptDescr&& record,
             bool wait, const ScriptWaitCancel* cancel) {
  if (isShuttingDown()) return 0;
  const std::optional<Ticket> queued = enqueueNamed(fileName, scriptName, std::move(record));
  if (wait) waitForTurn(queued ? *queued : ticketWithoutRecord(), cancel);
  return queued ? 0 : kErrScriptNameEmpty;
}

// The start of an idle call that runs scripts: the scripts earlier calls took have had their
// turn.
void releaseTakenScripts() {
  ScriptQueue& queue = scriptQueue();
  std::lock_guard lock(queue.scheduling_mutex);
  releaseThrough(queue, queue.takenThrough);
}

// Takes the head record. When the queue is empty, every ticket handed out so far has been seen
// through; with `emptyEndsRun`, the idle call has found the queue empty and the request flag is
// cleared.
bool takeHead(ScriptDescr& record, bool emptyEndsRun) {
  ScriptQueue& queue = scriptQueue();
  std::lock_guard lock(queue.scheduling_mutex);
  if (queue.gSchedScripts.empty()) {
    queue.takenThrough = queue.lastTicket;
    if (emptyEndsRun) queue.ScriptRunning = false;
    return false;
  }
  record = std::move(queue.gSchedScripts.front().record);
  queue.takenThrough = queue.gSchedScripts.front().ticket;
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
  return queue.releasedThrough >= mark || queue.ShuttingDown.load(std::memory_order_acquire);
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
  releaseTakenScripts();
  runHostTasks();
  ScriptDescr record;
  if (!takeHead(record, true)) return 0;
  fmx::ErrorCode result = 0;
  // A failed start leaves the later records for the next idle call, and their waiters waiting.
  do {
    // Records left over at shutdown are dropped, never run.
    result = isShuttingDown() ? fmx::ErrorCode{0} : startScript(record);
  } while (result == 0 && takeHead(record, false));
  return result;
}

void startScheduling() {
  ScriptQueue& queue = scriptQueue();
  std::lock_guard lock(queue.scheduling_mutex);
  queue.gSchedScripts.clear();
  queue.hostTasks.clear();
  queue.ScriptRunning = false;
  // Requests of an earlier run are gone: nobody waits for them.
  queue.takenThrough = queue.lastTicket;
  releaseThrough(queue, queue.lastTicket);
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
    wakeAllWaiters(queue);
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
    for (ScriptWaiter* waiter : queue.waiters) {
      if (waiter->cancel == &cancel) waiter->wake.notify_one();
    }
  }
  queue.released.notify_all();
}

}  // namespace halyon
