#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RecordingPlugin.h"
#include "fmhost/Host.h"

namespace hble::testing {

// The file every test runs its calculations in, and its scripts.
inline const char* const kFilePath = "file:/Users/demo/Sol.fmp12";
inline const char* const kFileName = "Sol.fmp12";
inline const std::vector<std::string> kScripts = {"Found it", "OnNotify", "OnConnect",
                                                  "Profile Read"};

// A test plug-in loaded into a stand-in host and initialised, with a fresh recording behind it.
class LoadedTestPlugin : public ::testing::Test {
 protected:
  explicit LoadedTestPlugin(const char* path = HBLE_TEST_PLUGIN, fmx::int16 extensionVersion = 60)
      : path_(path), host(fmhost::HostConfig{extensionVersion, fmx::kHostTypeClient, "Demo"}) {}

  void SetUp() override {
    recording().reset();
    host.openFile(kFilePath, kScripts);
    std::string error;
    plugin = host.load(path_, error);
    ASSERT_NE(plugin, nullptr) << error;
    ASSERT_EQ(host.init(*plugin), 65);
    // The switch outlives a shutdown, and the module may stay loaded from an earlier test.
    call("HBLE_Set", {"inlineDocumentation", "on"});
    recording().reset();
  }

  static RecordingPlugin& recording() { return recordingPlugin(); }

  fmhost::Evaluation call(const std::string& name, const std::vector<std::string>& parameters) {
    return host.callFunction(name, parameters);
  }

  std::string prototypeOf(const std::string& name) const {
    const auto function = host.registry().findFunction(name);
    return function ? function->prototype : "(not registered)";
  }

  const char* path_;
  fmhost::Host host;
  fmhost::PluginModule* plugin = nullptr;
};

}  // namespace hble::testing
