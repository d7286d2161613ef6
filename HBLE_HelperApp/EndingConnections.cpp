#include "helper/EndingConnections.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "ble_api/LinkSocket.h"

namespace helper {
namespace {

constexpr std::uint64_t kStopKey = 0;
constexpr std::uint64_t kWakeKey = 1;

bool addToWait(int epoll, int descriptor, std::uint32_t events, std::uint64_t key) {
  epoll_event event{};
  event.events = events;
  event.data.u64 = key;
  return ::epoll_ctl(epoll, EPOLL_CTL_ADD, descriptor, &event) == 0;
}

}  // namespace

EndingConnections::EndingConnections(int stopDescriptor)
    : stop_(stopDescriptor),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
  if (wake_ < 0 || epoll_ < 0 || stop_ < 0 || !addToWait(epoll_, stop_, EPOLLIN, kStopKey) ||
      !addToWait(epoll_, wake_, EPOLLIN, kWakeKey)) {
    // Nothing can wait: start() starts nothing, and every connection is closed at once.
    if (epoll_ >= 0) ::close(std::exchange(epoll_, -1));
  }
}

EndingConnections::~EndingConnections() {
  finish();
  if (epoll_ >= 0) ::close(epoll_);
  if (wake_ >= 0) ::close(wake_);
}

void EndingConnections::start() {
  std::lock_guard lock(mutex_);
  if (epoll_ < 0 || thread_.joinable()) return;
  finishing_ = false;
  try {
    thread_ = std::thread([this] { run(); });
    taking_ = true;
  } catch (...) {
    // Without the thread every connection handed over is closed at once.
  }
}

void EndingConnections::finish() {
  {
    std::lock_guard lock(mutex_);
    finishing_ = true;
  }
  const std::uint64_t one = 1;
  if (wake_ >= 0) {
    // A counter this far from its maximum always takes the write.
    [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
}

void EndingConnections::handOver(int socket) {
  ::shutdown(socket, SHUT_WR);
  bool taken = false;
  {
    std::lock_guard lock(mutex_);
    if (taking_) {
      try {
        handedOver_.push_back({socket, std::chrono::steady_clock::now() + kLingerTime});
        taken = true;
      } catch (...) {
        // Closed at once below.
      }
    }
  }
  if (!taken) {
    ::close(socket);
    return;
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
}

void EndingConnections::run() {
  try {
    std::array<epoll_event, 64> events;
    for (bool ending = false; !ending;) {
      int timeout = -1;
      if (!waiting_.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            waiting_.begin()->second.deadline - std::chrono::steady_clock::now());
        timeout = left.count() > 0 ? ble::link::pollMilliseconds(left) : 0;
      }
      const int ready =
          ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), timeout);
      if (ready < 0 && errno != EINTR) break;
      for (int i = 0; i < ready; ++i) {
        const std::uint64_t key = events[i].data.u64;
        if (key == kStopKey) {
          ending = true;
        } else if (key == kWakeKey) {
          if (!takeHandedOver()) ending = true;
        } else {
          drain(key);
        }
      }
      const auto now = std::chrono::steady_clock::now();
      while (!waiting_.empty() && waiting_.begin()->second.deadline <= now) {
        close(waiting_.begin());
      }
    }
  } catch (...) {
    // Whatever went wrong, nothing handed over is left open.
  }
  closeAll();
}

bool EndingConnections::takeHandedOver() {
  std::uint64_t count;
  [[maybe_unused]] const ssize_t read = ::read(wake_, &count, sizeof count);
  std::lock_guard lock(mutex_);
  if (finishing_) return false;
  // Each leaves the list only once it is in the wait, so none is lost if that fails.
  while (!handedOver_.empty()) {
    watch(handedOver_.front());
    handedOver_.pop_front();
  }
  return true;
}

void EndingConnections::watch(const Ending& ending) {
  const auto entry = waiting_.emplace(nextKey_++, ending).first;
  if (!addToWait(epoll_, ending.socket, EPOLLIN | EPOLLRDHUP, entry->first)) close(entry);
}

void EndingConnections::drain(std::uint64_t key) {
  const auto entry = waiting_.find(key);
  if (entry == waiting_.end()) return;
  // One read per wake: the wait comes back while more is there, and the other connections
  // and the deadlines get their turn in between.
  ssize_t n;
  do {
    n = ::recv(entry->second.socket, dropped_.data(), dropped_.size(), MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) close(entry);
}

void EndingConnections::close(std::map<std::uint64_t, Ending>::iterator ending) {
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, ending->second.socket, nullptr);
  ::close(ending->second.socket);
  waiting_.erase(ending);
}

void EndingConnections::closeAll() {
  std::deque<Ending> notWaiting;
  {
    std::lock_guard lock(mutex_);
    taking_ = false;
    notWaiting.swap(handedOver_);
  }
  for (const Ending& ending : notWaiting) ::close(ending.socket);
  while (!waiting_.empty()) close(waiting_.begin());
}

}  // namespace helper
