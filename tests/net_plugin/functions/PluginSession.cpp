#include "PluginSession.h"

#include <dlfcn.h>

#include <thread>

namespace halyon_testing {

PluginSession::PluginSession(const char* modulePath, fmx::uchar hostType)
    : modulePath_(modulePath), host(fmhost::HostConfig{60, hostType, "Demo"}) {}

void PluginSession::SetUp() {
  host.openFile("file:/Users/demo/Sol.fmp12", {"OnData", "OnClose", "OnOpen", "Nightly"});
  host.setScriptRunner([this](const fmhost::StartedScript& script) {
    scriptsRun.push_back(script.scriptName + "(" + script.parameter + ")");
    for (const auto& [name, calculation] : onScript) {
      if (name != script.scriptName) continue;
      const fmhost::Evaluation result = host.evaluate(calculation, script.session);
      scriptResults.push_back(result.error ? "error " + std::to_string(result.error) : result.text());
    }
  });
  // The module stays mapped once the host lets it go, as hosts keep plug-ins: its process-wide
  // values (a C locale made once and kept) stay reachable, instead of showing as leaks.
  ::dlopen(modulePath_, RTLD_NOW | RTLD_NODELETE);
  std::string error;
  plugin = host.load(modulePath_, error);
  ASSERT_NE(plugin, nullptr) << error;
  ASSERT_TRUE(fmhost::Host::initSucceeded(host.init(*plugin)));
}

std::string PluginSession::eval(const std::string& calculation) {
  const fmhost::Evaluation result = host.evaluate(calculation);
  EXPECT_EQ(result.error, 0) << calculation;
  return result.text();
}

std::string PluginSession::lastError() {
  return eval("Hyon_Get ( \"LastError\" )") + " " + eval("Hyon_Get ( \"lastErrorMessage\" )");
}

void PluginSession::idleOnce() {
  host.idleAll(fmx::kIdleUserIdle);
  // Paced like a host's idle timer.
  if (idlePause.count() > 0) std::this_thread::sleep_for(idlePause);
}

std::string quoted(const std::string& text) {
  std::string literal = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') literal += '\\';
    literal += c;
  }
  return literal + "\"";
}

}  // namespace halyon_testing
