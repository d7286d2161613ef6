#include <gtest/gtest.h>

#include <string>

#include "net_plugin/connections/DataQue.h"

namespace halyon {
namespace {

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

}  // namespace
}  // namespace halyon
