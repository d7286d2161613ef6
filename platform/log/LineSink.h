#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace logging {

// Where a component writes its log lines: one call, one whole line, no terminator.
class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual void line(std::string_view text) = 0;
};

// Standard output (or any stdio stream): each line written whole with its newline, then flushed.
class StreamSink final : public LineSink {
 public:
  explicit StreamSink(std::FILE* stream) : stream_(stream) {}
  void line(std::string_view text) override;

 private:
  std::mutex mutex_;
  std::FILE* stream_;
};

// The system log (syslog), for the components whose lines belong there.
class SystemLogSink final : public LineSink {
 public:
  void line(std::string_view text) override;
};

// Keeps the lines in memory, for tests.
class CaptureSink final : public LineSink {
 public:
  void line(std::string_view text) override;

  std::vector<std::string> lines() const;
  bool contains(std::string_view text) const;
  // Waits (real time) until a line equal to `text` has arrived.
  bool waitFor(std::string_view text, std::chrono::milliseconds limit);
  void clear();

 private:
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> lines_;
};

// The process-wide sinks of the production programs; never destroyed.
LineSink& standardOutput();
LineSink& systemLog();

}  // namespace logging
