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
};

Registry& registry() {
  static Registry instance;
  return instance;
}

void closeAll() {
  for (;;) {
    const auto remaining = connectionsSnapshot();
    if (remaining.empty()) return;
    for (const auto& connection : remaining) closeConnection(connection);
  }
}

void TimeoutThreadFunc() {
  Registry& state = registry();
  try {
    std::unique_lock lock(state.reaperMutex);
    while (state.running) {
      lock.unlock();
      const auto now = Connection::Clock::now();
      for (const auto& connection : connectionsSnapshot()) {
        if (connection->isDueForReaping(now)) closeConnection(connection);
      }
      lock.lock();
      state.reaperWake.wait_for(lock, kReaperPeriod, [&] { return !state.running; });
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
  return static_cast<int>(std::count_if(state.Connections.begin(), state.Connections.end(),
                                        [](const auto& entry) { return entry->id > 0; }));
}

std::vector<std::shared_ptr<Connection>> connectionsSnapshot() {
  Registry& state = registry();
  std::lock_guard lock(state.my_mutex);
  return state.Connections;
}

int closeConnection(const std::shared_ptr<Connection>& connection) {
  if (!connection) return kErrParameters;
  connection->close();
  removeConnection(connection.get());
  return 0;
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
