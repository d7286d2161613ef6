// How long the plug-in waits for the helper: an operation's own wait plus a margin, and the
// connect timeout taken from the default timeout, both safe for any double.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "ble_plugin_mac/client/Timeouts.h"

namespace hble::mac {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(TimeoutsTest, AnAnswerMayTakeTheOperationsOwnWaitAndFiveSecondsMore) {
  struct Case {
    double operation;
    microseconds expected;
  };
  const Case cases[] = {
      {0.0, seconds(5)},
      {3.0, seconds(8)},
      {10.0, seconds(15)},
      {0.25, milliseconds(5250)},
      {-1.0, seconds(5)},       // refused earlier; still only the margin
      {kNaN, seconds(5)},
      {-kInf, seconds(5)},
      {kInf, seconds(86400)},   // the longest wait, never an overflow
      {1e300, seconds(86400)},
      {86399.0, seconds(86400)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    EXPECT_EQ(answerTimeout(c.operation), c.expected);
  }
}

TEST(TimeoutsTest, TheConnectTimeoutIsTheWholeSecondsOfTheDefaultTimeout) {
  struct Case {
    double defaultTimeout;
    seconds expected;
  };
  const Case cases[] = {
      {3.0, seconds(3)},   {0.5, seconds(0)},        {1.9, seconds(1)},
      {0.0, seconds(0)},   {-2.0, seconds(0)},       {kNaN, seconds(0)},
      {kInf, seconds(86400)}, {1e20, seconds(86400)}, {-kInf, seconds(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.defaultTimeout);
    EXPECT_EQ(wholeSeconds(c.defaultTimeout), c.expected);
  }
}

}  // namespace
}  // namespace hble::mac
