#include "log/LineSink.h"

#include <syslog.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace logging {

StreamSink::StreamSink(std::FILE* stream) : stream_(stream), writer_([this] { writeLines(); }) {}

StreamSink::~StreamSink() {
  finish();
}

void StreamSink::line(std::string_view text) {
  std::unique_lock lock(mutex_);
  roomMade_.wait(lock, [this] { return waiting_.size() < kBacklog || writerDone_; });
  if (writerDone_) {
    // Written here, under the lock, so that it stays whole and after every earlier line.
    std::fwrite(text.data(), 1, text.size(), stream_);
    std::fputc('\n', stream_);
    std::fflush(stream_);
    return;
  }
  // Only a writer with nothing to do sleeps without a deadline; one that is gathering wakes by
  // itself, so only the line that ends its idleness needs a wake-up call.
  const bool wake = writerIdle_;
  writerIdle_ = false;
  waiting_.append(text);
  waiting_.push_back('\n');
  const bool full = waiting_.size() >= kBacklog;
  lock.unlock();
  if (wake || full) linesWaiting_.notify_one();
}

void StreamSink::finish() {
  {
    std::lock_guard lock(mutex_);
    finishing_ = true;
  }
  linesWaiting_.notify_one();
  std::call_once(joined_, [this] { writer_.join(); });
}

void StreamSink::writeLines() noexcept {
  std::string batch;
  std::unique_lock lock(mutex_);
  for (;;) {
    writerIdle_ = waiting_.empty();
    linesWaiting_.wait(lock, [this] { return !waiting_.empty() || finishing_; });
    if (waiting_.empty()) break;
    // Lines that come soon after the first go out with it: one write, and no wake-up call,
    // for a whole burst of requests.
    const auto due = std::chrono::steady_clock::now() + kGathering;
    linesWaiting_.wait_until(lock, due,
                            [this] { return finishing_ || waiting_.size() >= kBacklog; });
    batch.swap(waiting_);
    lock.unlock();
    roomMade_.notify_all();
    std::fwrite(batch.data(), 1, batch.size(), stream_);
    std::fflush(stream_);
    batch.clear();
    lock.lock();
  }
  // Decided under the same lock as the last look at the buffer: no line is left behind.
  writerDone_ = true;
  lock.unlock();
  roomMade_.notify_all();
}

void SystemLogSink::line(std::string_view text) {
  // syslog takes a C string: a line with an embedded NUL is cut there rather than read past.
  const std::string copy(text);
  ::syslog(LOG_NOTICE, "%s", copy.c_str());
}

void CaptureSink::line(std::string_view text) {
  {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(text);
  }
  arrived_.notify_all();
}

std::vector<std::string> CaptureSink::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool CaptureSink::contains(std::string_view text) const {
  std::lock_guard lock(mutex_);
  return std::find(lines_.begin(), lines_.end(), text) != lines_.end();
}

bool CaptureSink::waitFor(std::string_view text, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(
      lock, limit, [&] { return std::find(lines_.begin(), lines_.end(), text) != lines_.end(); });
}

void CaptureSink::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

LineSink& standardOutput() {
  static auto* const sink = [] {
    auto* created = new StreamSink(stdout);
    // Threads may still write while the program exits, so the sink is never destroyed; what
    // it holds is written out before the process ends.
    std::atexit([] { static_cast<StreamSink&>(standardOutput()).finish(); });
    return created;
  }();
  return *sink;
}

LineSink& systemLog() {
  static auto* sink = new SystemLogSink;
  return *sink;
}

}  // namespace logging
