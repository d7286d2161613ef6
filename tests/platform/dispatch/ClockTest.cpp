/*
 * Tests dispatch's time arithmetic. deadlineAfter adds seconds to a Time, clamping to now for
 * zero, negative or minus-infinite delays and to kForever for infinite, NaN or too-large ones,
 * even near the end of time. ManualClock moves only when advanced and also stops at kForever.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dispatch/Clock.h"

using dispatch::deadlineAfter;
using dispatch::kForever;
using dispatch::Time;

namespace {

TEST(DeadlineAfter, SaturatesInsteadOfWrapping) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Time counts nanoseconds: 1.5 s becomes 1'500'000'000.
  const Time now{5'000'000'000};
  struct Case {
    const char* name;
    double seconds;
    Time expected;
  };
  // A century is 3'153'600'000 s, or about 3.15e18 ns, which still fits below kForever.
  const Case cases[] = {
      {"ordinary", 1.5, now + Time{1'500'000'000}},
      {"zero is due at once", 0.0, now},
      {"negative is due at once", -3.0, now},
      {"minus infinity is due at once", -inf, now},
      {"infinity never comes", inf, kForever},
      {"NaN never comes", nan, kForever},
      {"largest double never comes", std::numeric_limits<double>::max(), kForever},
      {"1e300 never comes", 1e300, kForever},
      {"largest float never comes", static_cast<double>(std::numeric_limits<float>::max()),
       kForever},
      {"a century is still a real deadline", 100.0 * 365 * 24 * 3600,
       now + Time{3'153'600'000'000'000'000}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(deadlineAfter(now, c.seconds), c.expected) << c.name;
  }
}

TEST(DeadlineAfter, NearTheEndOfTimeDoesNotOverflow) {
  // Ten nanoseconds before kForever: adding one second must clamp, while 1e-9 s adds exactly one
  // nanosecond.
  const Time late = kForever - Time{10};
  EXPECT_EQ(deadlineAfter(late, 1.0), kForever);
  EXPECT_EQ(deadlineAfter(late, 1e-9), late + Time{1});
}

TEST(ManualClock, MovesOnlyWhenAdvancedAndSaturates) {
  dispatch::ManualClock clock;
  EXPECT_EQ(clock.now(), Time{0});
  clock.advanceSeconds(0.25);
  EXPECT_EQ(clock.now(), Time{250'000'000});
  // Advancing by kForever from 0 lands exactly on kForever.
  clock.advance(kForever);
  EXPECT_EQ(clock.now(), kForever);
}

}  // namespace
