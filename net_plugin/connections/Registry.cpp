#include "net_plugin/connections/Registry.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "net_plugin/errors/ErrorCodes.h"

namespace halyon {
namespace {

constexpr auto kReaperPeriod = std::chrono::seconds(3);

void stopReaper();

struct Registry {
  // A plug-in unloaded without its shutdown message still ends its threads.
  ~Registry() { stopReaper(); }

  std::atomic<int> max_client_id{1};
  // Held for one list operation only, never while closing: closing waits for a handler
  // thread, whose script may look connections up.
  std::mutex my_mutex;
  std::vector<std::shared_ptr<Connection>> Connections;

  // The reaper, owned here and joined by stopTimeouts.
  std::mutex reaperMutex;
  std::condition_variable reaperWake;
  bool running = false;
  std::thread TimeoutThread;
  // Under reaperMutex: connections whose handler thread has ended, to be looked at before the
  // next round. Compared with the registered ones only, never dereferenced.
  std::vector<const Connection*> ended;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

// At the end no close handler runs any more: every record goes.
void closeAll() {
  for (;;) {
    const auto remaining = connectionsSnapshot();
    if (remaining.empty()) return;
    for (const auto& connection : remaining) {
      connection->close();
      removeConnection(connection.get());
    }
  }
}

// Closes those of the connections whose handler thread has ended that are due, and drops the
// records of closed ones that their close handlers no longer need.
void reapEnded(const std::vector<const Connection*>& ended) {
  const auto now = Connection::Clock::now();
  for (const auto& connection : connectionsSnapshot()) {
    if (connection->isSpent() ||
        (std::find(ended.begin(), ended.end(), connection.get()) != ended.end() &&
         connection->isDueForReaping(now))) {
      closeConnection(connection);
    }
  }
}

void TimeoutThreadFunc() {
  Registry& state = registry();
  try {
    std::unique_lock lock(state.reaperMutex);
    auto nextRound = Connection::Clock::now();
    while (state.running) {
      std::vector<const Connection*> ended;
      ended.swap(state.ended);
      lock.unlock();
      if (!ended.empty()) reapEnded(ended);
      const auto now = Connection::Clock::now();
      if (now >= nextRound) {
        for (const auto& connection : connectionsSnapshot()) {
          if (connection->isDueForReaping(now)) closeConnection(connection);
        }
        nextRound = now + kReaperPeriod;
      }
      lock.lock();
      state.reaperWake.wait_until(lock, nextRound,
                                  [&] { return !state.running || !state.ended.empty(); });
    }
  } catch (...) {
    // Nothing may escape a thread; the connections are still closed below.
  }
  closeAll();
}

void stopReaper() {
  Registry& state = registry();
  std::thread reaper;
  {
    std::lock_guard lock(state.reaperMutex);
    state.running = false;
    state.ended.clear();
    reaper = std::move(state.TimeoutThread);
  }
  state.reaperWake.notify_all();
  if (reaper.joinable()) reaper.join();
}

}  // namespace

int nextId() { return registry().max_client_id.fetch_add(1); }

void addConnection(std::shared_ptr<Connection> connection) {
  Registry& state = registry();
  std::lock_guard lock(state.my_mutex);
  state.Connections.push_back(std::move(connection));
}

void removeConnection(const Connection* connection) {
  Registry& state = registry();
  std::lock_guard lock(state.my_mutex);
  std::erase_if(state.Connections, [&](const auto& entry) { return entry.get() == connection; });
}

std::shared_ptr<Connection> findConnection(int id) {
  Registry& state = registry();
  std::lock_guard lock(state.my_mutex);
  for (const auto& connection : state.Connections) {
    if (connection->id == id) return connection;
  }
  return nullptr;
}

int countConns() {
  Registry& state = registry();
  std::lock_guard lock(state.my_mutex);
  // A connection that has ended is no longer open, though it may wait for its last bytes to be
  // taken.
  return static_cast<int>(std::count_if(
      state.Connections.begin(), state.Connections.end(),
      [](const auto& entry) { return entry->id > 0 && entry->isReady(); }));
}

std::vector<std::shared_ptr<Connection>> connectionsSnapshot() {
  Registry& state = registry();
  std::lock_guard lock(state.my_mutex);
  return state.Connections;
}

int closeConnection(const std::shared_ptr<Connection>& connection) {
  if (!connection) return kErrParameters;
  connection->close();
  // A close handler still to be started finds its connection: the record stays registered
  // (ended, without descriptor or threads) until a later pass of the reaper.
  if (connection->isSpent()) removeConnection(connection.get());
  return 0;
}

void reapWhenDue(const Connection* connection) {
  Registry& state = registry();
  try {
    std::lock_guard lock(state.reaperMutex);
    // Without a reaper nothing is closed early either; at shutdown everything is closed.
    if (!state.running) return;
    state.ended.push_back(connection);
  } catch (...) {
    // Without memory for the note the connection waits for the next round.
    return;
  }
  state.reaperWake.notify_all();
}

void startTimeouts() {
  Registry& state = registry();
  std::lock_guard lock(state.reaperMutex);
  state.max_client_id = 1;
  if (state.TimeoutThread.joinable()) return;
  state.running = true;
  state.TimeoutThread = std::thread(TimeoutThreadFunc);
}

void stopTimeouts() {
  stopReaper();
  closeAll();
}

}  // namespace halyon
