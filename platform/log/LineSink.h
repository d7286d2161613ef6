#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace logging {

// Where a component writes its log lines: one call, one whole line, no terminator.
class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual void line(std::string_view text) = 0;
};

// Standard output (or any stdio stream): each line written whole with its newline, in the
// order the calls were made. A writer thread of the sink's own writes and flushes the lines
// (as many as have gathered, in one write) as soon as they arrive, so a caller only appends
// to a buffer under a short lock and never waits for the stream, unless the stream is so far
// behind that the buffer is full.
class StreamSink final : public LineSink {
 public:
  explicit StreamSink(std::FILE* stream);
  // Writes every line still waiting, then joins the writer.
  ~StreamSink() override;
  StreamSink(const StreamSink&) = delete;
  StreamSink& operator=(const StreamSink&) = delete;

  void line(std::string_view text) override;

  // Writes every line still waiting and ends the writer; later lines are written by their
  // callers, still whole and in order. For a sink that outlives the program's exit.
  void finish();

 private:
  // Lines the buffer holds before callers wait for the writer.
  static constexpr std::size_t kBacklog = 1 << 20;
  // How long the writer gathers lines after the first before writing them.
  static constexpr std::chrono::milliseconds kGathering{20};

  // The writer thread's body; nothing in it throws.
  void writeLines() noexcept;

  std::FILE* stream_;
  std::mutex mutex_;
  std::condition_variable linesWaiting_;
  std::condition_variable roomMade_;
  std::string waiting_;
  bool writerIdle_ = false;  // waiting for a first line, with no deadline
  bool finishing_ = false;
  bool writerDone_ = false;
  std::once_flag joined_;
  std::thread writer_;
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
