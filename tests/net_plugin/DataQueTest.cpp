#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>

#include "net_plugin/connections/DataQue.h"

namespace halyon {
namespace {

// Sizes, in std::size_t so that products of them need no widening.
constexpr std::size_t kKiB = 1024;

TEST(DataQue, AppendRespectsTheCapacity) {
  DataQue queue;
  EXPECT_EQ(queue.Capacity(), 5242880u);
  const std::string block(DataQue::kCapacity - 3, 'x');
  EXPECT_FALSE(queue.AppendData(block.data(), block.size()));
  EXPECT_EQ(queue.Capacity(), 3u);
  EXPECT_TRUE(queue.AppendData("abcd", 4));  // refused whole
  EXPECT_EQ(queue.size(), block.size());
  EXPECT_FALSE(queue.AppendData("abc", 3));
  EXPECT_EQ(queue.Capacity(), 0u);
  EXPECT_FALSE(queue.AppendData("", 0));
}

TEST(DataQue, FindAndTake) {
  DataQue queue;
  EXPECT_EQ(queue.FindData("\r\n"), -1);
  EXPECT_EQ(queue.FindData(""), 0);
  queue.AppendData("ab\r", 3);
  EXPECT_EQ(queue.FindData("\r\n"), -1);  // half a terminator
  queue.AppendData("\ncd\r\n", 5);
  EXPECT_EQ(queue.FindData("\r\n"), 2);
  EXPECT_EQ(queue.FindData("\n"), 3);
  EXPECT_EQ(queue.FindData("cd\r\n"), 4);
  EXPECT_EQ(queue.FindData("cd\r\nx"), -1);

  std::string out;
  EXPECT_TRUE(queue.GetData(&out, 9, true));  // more than held
  EXPECT_FALSE(queue.GetData(&out, 2, false));
  EXPECT_EQ(out, "ab");
  EXPECT_EQ(queue.size(), 8u);
  EXPECT_FALSE(queue.GetData(&out, 2, true));
  EXPECT_FALSE(queue.GetData(nullptr, 2, true));
  EXPECT_EQ(queue.FindData("\r\n"), 2);
  EXPECT_FALSE(queue.GetData(&out, 4, true));
  EXPECT_EQ(out, "cd\r\n");
  EXPECT_EQ(queue.size(), 0u);
}

TEST(DataQue, ManyAppendsAndTakesKeepOrder) {
  DataQue queue;
  std::string expected;
  std::string taken;
  for (int i = 0; i < 20000; ++i) {
    const std::string line = "line " + std::to_string(i) + "\r\n";
    ASSERT_FALSE(queue.AppendData(line.data(), line.size()));
    expected += line;
    if (i % 3 == 2) {
      while (queue.size() > 0) {
        const long at = queue.FindData("\r\n");
        ASSERT_GE(at, 0);
        std::string part;
        queue.GetData(&part, static_cast<std::size_t>(at) + 2, true);
        taken += part;
      }
    }
  }
  std::string rest;
  queue.GetData(&rest, queue.size(), true);
  EXPECT_EQ(taken + rest, expected);
  const auto before = queue.changes();
  queue.Clear();
  EXPECT_EQ(queue.changes(), before);  // nothing to clear
}

TEST(DataQue, SearchGoesOnFromAnOffsetAndPeekShowsTheFront) {
  DataQue queue;
  queue.AppendData("ab\r\ncd\r", 7);
  const struct {
    std::string_view pattern;
    std::size_t from;
    long found;
  } cases[] = {
      {"\r\n", 0, 2}, {"\r\n", 2, 2},    {"\r\n", 3, -1},  // the one at 6 is not complete
      {"\r", 3, 6},   {"", 7, 7},        {"", 8, -1},      // past what is held
      {"cd", 4, 4},   {"cd\r\n", 4, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.pattern) + " from " + std::to_string(c.from));
    EXPECT_EQ(queue.FindData(c.pattern, c.from), c.found);
  }
  // A terminator completed by the next arrival is found from where the last search stopped.
  queue.AppendData("\n", 1);
  EXPECT_EQ(queue.FindData("\r\n", 6), 6);

  EXPECT_EQ(queue.PeekData(4), "ab\r\n");
  EXPECT_EQ(queue.PeekData(99), "ab\r\ncd\r\n");
  EXPECT_EQ(queue.dropped(), 0u);
  queue.GetData(nullptr, 4, true);
  EXPECT_EQ(queue.dropped(), 4u);
  EXPECT_EQ(queue.PeekData(2), "cd");
  queue.Clear();
  EXPECT_EQ(queue.dropped(), 8u);
  EXPECT_EQ(queue.PeekData(2), "");
}

// The receive thread's way in: room asked for with a least and a most size, filled partly (as
// a read that returns less than asked), taken in pieces of any size. Every byte comes out once
// and in order, the room given stays within what was asked, and the queue never holds more
// than its limit, across moves to the front and growth.
TEST(DataQue, RoomForReadsKeepsEveryByteInOrder) {
  DataQue queue;
  std::mt19937 random(7);
  std::string expected;
  std::string taken;
  std::uint8_t next = 0;
  for (int round = 0; round < 4000; ++round) {
    if (queue.Capacity() > 0) {
      const std::size_t most = std::min<std::size_t>(queue.Capacity(), 1 + random() % (300 * kKiB));
      const std::size_t least = std::min<std::size_t>(most, 1 + random() % (64 * kKiB));
      std::size_t granted = 0;
      char* const room = queue.PrepareAppend(least, most, granted);
      ASSERT_GE(granted, least);
      ASSERT_LE(granted, most);
      const std::size_t filled = random() % (granted + 1);
      for (std::size_t i = 0; i < filled; ++i) room[i] = static_cast<char>(next++);
      expected.append(room, filled);
      queue.CommitAppend(filled);
    }
    ASSERT_LE(queue.size(), DataQue::kCapacity);
    // Takes lag behind at times, so the queue fills up and drains again.
    const std::size_t take =
        std::min<std::size_t>(queue.size(), random() % (round % 50 < 25 ? 64 * 1024 : 400 * 1024));
    std::string part;
    ASSERT_FALSE(queue.GetData(&part, take, true));
    taken += part;
  }
  std::string rest;
  queue.GetData(&rest, queue.size(), true);
  taken += rest;
  EXPECT_EQ(taken.size(), expected.size());
  EXPECT_TRUE(taken == expected);
}

// Drained as fast as it fills, the queue reads into the same first bytes of its storage again
// and again instead of walking through (and growing) ever more memory.
TEST(DataQue, ADrainedQueueReusesTheFrontOfItsStorage) {
  DataQue queue;
  std::size_t granted = 0;
  const void* const first = queue.PrepareAppend(64 * kKiB, 256 * kKiB, granted);
  for (int round = 0; round < 100; ++round) {
    char* const room = queue.PrepareAppend(64 * kKiB, 256 * kKiB, granted);
    ASSERT_EQ(static_cast<const void*>(room), first) << "round " << round;
    std::memset(room, 'x', 100 * kKiB);
    queue.CommitAppend(100 * kKiB);
    // All but a partial line is taken before the next read.
    queue.GetData(nullptr, 100 * 1024 - 10, true);
    ASSERT_EQ(queue.size(), 10u);
    char* const after = queue.PrepareAppend(64 * kKiB, 256 * kKiB, granted);
    ASSERT_EQ(static_cast<const void*>(after), static_cast<const char*>(first) + 10)
        << "round " << round;
    queue.GetData(nullptr, 10, true);
  }
}

}  // namespace
}  // namespace halyon
