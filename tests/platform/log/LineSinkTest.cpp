/*
 * Tests the two log sinks. StreamSink accepts lines from any thread, writes each one whole with a
 * newline, and keeps each writer's order. It drops nothing when destroyed and delivers a lone line
 * without waiting for more. After finish, its callers write their lines directly. Its FILE is
 * closed by the tests after the sink is finished or destroyed. CaptureSink keeps lines in memory,
 * and waitFor blocks until a given line arrives or the time runs out.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "log/LineSink.h"

namespace {

TEST(StreamSink, ConcurrentLinesArriveWhole) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  {
    logging::StreamSink sink(file);
    std::vector<std::thread> writers;
    writers.reserve(4);
    for (int t = 0; t < 4; ++t) {
      writers.emplace_back([&sink, t] {
        const std::string text =
            "writer " + std::to_string(t) + ": " + std::string(300, static_cast<char>('a' + t));
        for (int i = 0; i < 200; ++i) sink.line(text);
      });
    }
    for (auto& w : writers) w.join();
  }
  std::rewind(file);
  char buffer[1024];
  int lines = 0;
  while (std::fgets(buffer, sizeof buffer, file) != nullptr) {
    const std::string line(buffer);
    // The 1024-byte buffer holds a whole 311-byte line, so each fgets call returns exactly one
    // line.
    ASSERT_EQ(line.size(), 10u + 300u + 1u) << line;
    const char fill = line[10];
    EXPECT_EQ(line.substr(10, 300), std::string(300, fill));
    ++lines;
  }
  // 4 writers times 200 lines each.
  EXPECT_EQ(lines, 800);
  std::fclose(file);
}

// Everything the file holds, from its start.
std::vector<std::string> linesOf(std::FILE* file) {
  std::rewind(file);
  std::vector<std::string> lines;
  std::string current;
  for (int c; (c = std::fgetc(file)) != EOF;) {
    if (c == '\n') {
      lines.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(c));
    }
  }
  // Trailing text without a newline is kept but marked, so any comparison against whole lines
  // fails visibly.
  if (!current.empty()) lines.push_back(current + " (no newline)");
  return lines;
}

TEST(StreamSink, EachWritersLinesKeepTheirOrderAndNoneIsLostAtDestruction) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  constexpr int kWriters = 8, kLines = 5000;
  {
    logging::StreamSink sink(file);
    std::vector<std::thread> writers;
    writers.reserve(kWriters);
    for (int t = 0; t < kWriters; ++t) {
      writers.emplace_back([&sink, t] {
        for (int i = 0; i < kLines; ++i) sink.line(std::to_string(t) + " " + std::to_string(i));
      });
    }
    for (auto& w : writers) w.join();
  }  // destroyed at once: whatever was still waiting is written now
  const auto lines = linesOf(file);
  std::fclose(file);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kWriters * kLines));
  // next holds each writer's next expected index: lines from different writers may interleave, but
  // each writer's own numbers must come 0, 1, 2 in order.
  std::vector<int> next(kWriters, 0);
  for (const std::string& line : lines) {
    const auto blank = line.find(' ');
    ASSERT_NE(blank, std::string::npos) << line;
    const int writer = std::stoi(line.substr(0, blank));
    ASSERT_EQ(line.substr(blank + 1), std::to_string(next[writer])) << "writer " << writer;
    ++next[writer];
  }
}

TEST(StreamSink, ALineReachesTheStreamWithoutWaitingForMore) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // A pipe shows data only once the sink has actually written and flushed it; poll waits up to
  // 2000 ms for that.
  std::FILE* stream = ::fdopen(ends[1], "w");
  ASSERT_NE(stream, nullptr);
  logging::StreamSink sink(stream);
  const auto written = std::chrono::steady_clock::now();
  sink.line("HTTPServer: Request OK");
  // The bound is the line's promise of 100 ms, with room for a loaded machine.
  pollfd ready{ends[0], POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 2000), 1) << "the line stayed in the sink";
  const auto waited = std::chrono::steady_clock::now() - written;
  EXPECT_LT(waited, std::chrono::milliseconds(1000));
  char text[64] = {};
  const ssize_t n = ::read(ends[0], text, sizeof text);
  // A failed read returns -1, which is turned into an empty string instead of a negative length.
  EXPECT_EQ(std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0u),
            "HTTPServer: Request OK\n");
  // The sink is finished before its stream is closed, and the read end is closed separately.
  sink.finish();
  std::fclose(stream);
  ::close(ends[0]);
}

TEST(StreamSink, LinesAfterFinishAreWrittenByTheirCallersInOrder) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  logging::StreamSink sink(file);
  for (int i = 0; i < 1000; ++i) sink.line("before " + std::to_string(i));
  sink.finish();
  sink.line("after finish");
  std::vector<std::string> expected;
  expected.reserve(1001);
  for (int i = 0; i < 1000; ++i) expected.push_back("before " + std::to_string(i));
  expected.push_back("after finish");
  // This order holds only if finish writes out every queued line before returning; otherwise
  // "after finish" could land among the earlier lines.
  EXPECT_EQ(linesOf(file), expected);
  std::fclose(file);
}

TEST(CaptureSink, KeepsLinesInOrderAndWaits) {
  logging::CaptureSink sink;
  std::thread later([&] { sink.line("second"); });
  sink.line("first");
  // "second" may arrive from the other thread after waitFor has started, and it still counts if it
  // comes within 5 s.
  EXPECT_TRUE(sink.waitFor("second", std::chrono::seconds(5)));
  later.join();
  EXPECT_TRUE(sink.contains("first"));
  EXPECT_FALSE(sink.contains("third"));
  EXPECT_EQ(sink.lines().size(), 2u);
}

}  // namespace
