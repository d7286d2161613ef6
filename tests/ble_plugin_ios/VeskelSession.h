#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fmhost/Host.h"

namespace hble::ios::testing {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

inline const std::string kThermo = "0A1B2C3D-0000-4000-8000-000000000001";
inline const char* const kFilePath = "file:/Users/demo/Sol.fmp12";

// The devices of the engine's discovery document, as `host` reads it through the plug-in.
inline std::size_t discoveredDeviceCount(fmhost::Host& host) {
  const std::string devices = host.evaluate("HBLE_Get ( \"devices\" )").text();
  std::size_t count = 0;
  for (auto at = devices.find("\"UUID\""); at != std::string::npos;
       at = devices.find("\"UUID\"", at + 1))
    ++count;
  return count;
}

// Veskel.fmx loaded into a stand-in host and initialised. The engine inside it is the
// process's: it is made at the first init, on the sample world, and every later host of the
// same process finds it as the previous one left it.
class VeskelSession : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Read once, when the first init makes the engine; set only while no engine thread runs.
    if (!std::getenv("HBLE_SIM_WORLD")) ::setenv("HBLE_SIM_WORLD", HALYON_SAMPLE_WORLD, 1);
  }

  explicit VeskelSession(std::vector<std::string> scripts = {"Found", "Ready", "Notified"})
      : scripts_(std::move(scripts)) {}

 public:

  void SetUp() override {
    host.openFile(kFilePath, scripts_);
    std::string error;
    plugin = host.load(VESKEL_PLUGIN, error);
    ASSERT_NE(plugin, nullptr) << error;
    ASSERT_EQ(host.init(*plugin), 65);
  }

  std::string eval(const std::string& calculation) {
    const fmhost::Evaluation result = host.evaluate(calculation);
    EXPECT_EQ(result.error, 0) << calculation;
    return result.text();
  }

  void expectLastError(const std::string& code, const std::string& message) {
    EXPECT_EQ(eval("HBLE_Get ( \"lastError\" )"), code);
    EXPECT_EQ(eval("HBLE_Get ( \"lastErrorMessage\" )"), message);
  }

  // The host's idle calls at `level` every 10 ms until a script named `scriptName` whose
  // parameter begins with `prefix` has started, at most `limit`.
  const fmhost::StartedScript* idleUntil(fmx::uchar level, const std::string& scriptName,
                                         const std::string& prefix,
                                         milliseconds limit = milliseconds(10000)) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      host.idle(*plugin, level);
      const auto& started = host.startedScripts();
      const auto found = std::find_if(started.begin(), started.end(), [&](const auto& s) {
        return s.scriptName == scriptName && s.parameter.rfind(prefix, 0) == 0;
      });
      if (found != started.end()) return &*found;
      std::this_thread::sleep_for(milliseconds(10));
    }
    return nullptr;
  }

  std::vector<std::string> scripts_;
  fmhost::Host host;
  fmhost::PluginModule* plugin = nullptr;
};

}  // namespace hble::ios::testing
