#include "log/LineSink.h"

#include <syslog.h>

#include <algorithm>
#include <cstdio>

namespace logging {

void StreamSink::line(std::string_view text) {
  std::lock_guard lock(mutex_);
  std::fwrite(text.data(), 1, text.size(), stream_);
  std::fputc('\n', stream_);
  std::fflush(stream_);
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
  static auto* sink = new StreamSink(stdout);
  return *sink;
}

LineSink& systemLog() {
  static auto* sink = new SystemLogSink;
  return *sink;
}

}  // namespace logging
