// What a connect call's options do to how long the call waits.
#include <gtest/gtest.h>

#include <string>

#include "ble_api/OptionLines.h"

namespace {

TEST(OptionLines, AConnectWaitsForTheTimeoutItsOptionsGive) {
  using ble::options::connectTimeout;
  const struct {
    const char* options;
    double wait;
  } cases[] = {
      {"", 3.0},
      {"onConnect=Connected", 3.0},
      {"timeout=12", 12.0},
      {"TimeOut=12", 12.0},
      {"onConnect=Connected\rtimeout=0", 0.0},
      {"timeout=0.1", static_cast<double>(0.1f)},
      {"timeout=1e3", 1000.0},
      {"timeout=5\rtimeout=20", 20.0},
      // Options the engine refuses end the call before any wait.
      {"timeout=-1", 3.0},
      {"timeout=inf", 3.0},
      {"timeout= 5", 3.0},
      {"timeout=", 3.0},
      {"timeout=12\r", 3.0},
      {"timeout=12\rtimeout=abc", 3.0},
      {"timeout=12\ra=b=c", 3.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    EXPECT_EQ(connectTimeout(c.options, 3.0), c.wait);
  }
}

}  // namespace
