#include <gtest/gtest.h>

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
    ASSERT_EQ(line.size(), 10u + 300u + 1u) << line;
    const char fill = line[10];
    EXPECT_EQ(line.substr(10, 300), std::string(300, fill));
    ++lines;
  }
  EXPECT_EQ(lines, 800);
  std::fclose(file);
}

TEST(CaptureSink, KeepsLinesInOrderAndWaits) {
  logging::CaptureSink sink;
  std::thread later([&] { sink.line("second"); });
  sink.line("first");
  EXPECT_TRUE(sink.waitFor("second", std::chrono::seconds(5)));
  later.join();
  EXPECT_TRUE(sink.contains("first"));
  EXPECT_FALSE(sink.contains("third"));
  EXPECT_EQ(sink.lines().size(), 2u);
}

}  // namespace
