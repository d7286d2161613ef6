#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fmhost/Host.h"

namespace halyon_testing {

// Halyon.fmx (or a module built like it) loaded by the stand-in host through its entry, with
// the file Sol.fmp12 and its handler scripts open. The test thread is the host's thread.
class PluginSession : public ::testing::Test {
 protected:
  explicit PluginSession(const char* modulePath, fmx::uchar hostType = fmx::kHostTypeClient);

  void SetUp() override;

  // Evaluates the calculation; the result's text.
  std::string eval(const std::string& calculation);
  // The session's last error as "code message".
  std::string lastError();
  // Idle calls at level 0 (each running the scripts it started) until `done` holds or the
  // wait runs out; true when it held.
  template <typename Condition>
  bool idleUntil(Condition done, std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      idleOnce();
    }
    return true;
  }
  void idleOnce();
  // The pause after each idle call, as a host's idle timer paces them.
  std::chrono::milliseconds idlePause{2};

  // The started scripts as "name(parameter)".
  std::vector<std::string> scriptsRun;
  // Evaluated when a script of that name starts, with its parameter available.
  std::vector<std::pair<std::string, std::string>> onScript;
  // What each of those calculations gave, or "error N".
  std::vector<std::string> scriptResults;

  const char* modulePath_;
  fmhost::Host host;
  fmhost::PluginModule* plugin = nullptr;
};

// A calculation's text literal of `text`.
std::string quoted(const std::string& text);

}  // namespace halyon_testing
