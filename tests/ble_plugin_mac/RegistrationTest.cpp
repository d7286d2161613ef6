// Registration as the host sees it, call by call: a host of our own records every
// registration and withdrawal and refuses the item a case names.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "RecordingPlugin.h"
#include "fmhost/PluginModule.h"
#include "fmx/FMX.h"

namespace hble::testing {
namespace {

// The code the host returns for a refused or already live registration. Withdrawing an item that
// is not live returns 1211.
constexpr fmx::ErrorCode kRefused = 1210;

// Constructing the host installs it as the plug-in's host services, and destroying it uninstalls
// them. It logs each registration and withdrawal, and refuses the item named in `refuse` as well
// as any item already live.
class RecordingHost final : public fmx::HostServices {
 public:
  explicit RecordingHost(std::string refuse = "") : refuse_(std::move(refuse)) {
    fmx::installHostServices(this);
  }
  ~RecordingHost() override { fmx::installHostServices(nullptr); }

  fmx::ErrorCode registerExternalFunction(const FunctionRegistration& r) override {
    // The function pointer is kept even when the registration is refused, so a test can call a
    // function straight through it.
    functions[r.functionId] = r.function;
    return add("function " + std::to_string(r.functionId));
  }
  fmx::ErrorCode unregisterExternalFunction(const fmx::QuadChar&, fmx::int16 id) override {
    return remove("function " + std::to_string(id));
  }
  fmx::ErrorCode registerScriptStep(const ScriptStepRegistration& r) override {
    return add("step " + std::to_string(r.stepId));
  }
  fmx::ErrorCode unregisterScriptStep(const fmx::QuadChar&, fmx::int16 id) override {
    return remove("step " + std::to_string(id));
  }
  std::unique_ptr<fmx::ExprEnv> newEnvironment() override { return nullptr; }

  // "+item" for every registration asked for, "-item" for every withdrawal.
  std::vector<std::string> log;
  // Items registered and not yet withdrawn; a balanced init and shutdown leaves it empty.
  std::set<std::string> live;
  std::map<fmx::int16, fmx::ExternalFunction> functions;

  std::vector<std::string> withdrawals() const {
    std::vector<std::string> out;
    std::copy_if(log.begin(), log.end(), std::back_inserter(out),
                 [](const std::string& entry) { return entry[0] == '-'; });
    return out;
  }

 private:
  fmx::ErrorCode add(const std::string& item) {
    log.push_back("+" + item);
    // A refused item is logged but never becomes live.
    if (item == refuse_ || live.contains(item)) return kRefused;
    live.insert(item);
    return 0;
  }
  fmx::ErrorCode remove(const std::string& item) {
    log.push_back("-" + item);
    return live.erase(item) ? 0 : 1211;
  }
  std::string refuse_;
};

// An environment for functions called straight through their registered pointer.
class BareEnvironment final : public fmx::ExprEnv {
 public:
  // Evaluate always fails with 1208; functions called through this environment must not need it.
  fmx::ErrorCode Evaluate(const fmx::Text&, fmx::Data&) const override { return 1208; }
  fmx::uptr SessionID() const override { return 1; }
};

std::unique_ptr<fmhost::PluginModule> loadPlugin() {
  std::string error;
  auto plugin = fmhost::PluginModule::load(HBLE_TEST_PLUGIN, error);
  EXPECT_NE(plugin, nullptr) << error;
  return plugin;
}

// Sends init with the given extension version and returns what the plug-in wrote to the record's
// result: 65 when registration succeeds, -2 when it fails.
fmx::int64 init(fmhost::PluginModule& plugin, fmx::int16 extensionVersion) {
  plugin.record().message = fmx::kMessageInit;
  plugin.record().extensionVersion = extensionVersion;
  plugin.record().parm2 = 0;
  plugin.record().result = 0;
  plugin.call();
  return plugin.record().result;
}

void shutdown(fmhost::PluginModule& plugin) {
  plugin.record().message = fmx::kMessageShutdown;
  plugin.call();
}

// At version 60, each function registers before the step whose id is the function's plus 200.
// Shutdown withdraws newest first, function 15 then step 215, and ends with step 201 after 28
// withdrawals, leaving nothing live.
TEST(Registration, InIdOrderFunctionThenStep) {
  RecordingHost host;
  auto plugin = loadPlugin();
  ASSERT_TRUE(plugin);
  ASSERT_EQ(init(*plugin, 60), 65);
  const std::vector<std::string> expected = {
      "+function 1",  "+function 3",  "+step 203",  "+function 4",  "+step 204",
      "+function 5",  "+step 205",    "+function 6", "+step 206",   "+function 7",
      "+step 207",    "+function 8",  "+step 208",  "+function 9",  "+function 10",
      "+function 11", "+step 211",    "+function 12", "+step 212",  "+function 13",
      "+step 213",    "+function 14", "+function 15", "+step 215"};
  EXPECT_EQ(host.log, expected);
  host.log.clear();
  shutdown(*plugin);
  EXPECT_EQ(host.log.front(), "-function 15");
  EXPECT_EQ(host.log[1], "-step 215");
  EXPECT_EQ(host.log.back(), "-step 201");
  EXPECT_EQ(host.log.size(), 28u);
  EXPECT_TRUE(host.live.empty());
}

// Each case refuses one item: init returns -2 and everything withdrawn comes newest first. For
// example, refusing step 205 withdraws function 5, then function 4 and step 204, and so on down to
// function 1 and step 201. Refusing function 5 withdraws step 205 first. Refusing function 1
// withdraws nothing. At version 54 no step appears, and at 56 steps 203 and 201 do.
TEST(Registration, ARefusalWithdrawsEverythingRegisteredNewestFirst) {
  const struct {
    fmx::int16 version;
    std::string refused;
    std::vector<std::string> withdrawals;
  } cases[] = {
      {60, "step 205",
       {"-function 5", "-function 4", "-step 204", "-function 3", "-step 203", "-function 1",
        "-step 201"}},
      {60, "function 5",
       {"-step 205", "-function 4", "-step 204", "-function 3", "-step 203", "-function 1",
        "-step 201"}},
      {60, "function 1", {}},
      {60, "step 203", {"-function 3", "-function 1", "-step 201"}},
      {56, "function 4", {"-function 3", "-step 203", "-function 1", "-step 201"}},
      {54, "function 3", {"-function 1"}},
      {54, "function 15",
       {"-function 14", "-function 13", "-function 12", "-function 11", "-function 10",
        "-function 9", "-function 8", "-function 7", "-function 6", "-function 5", "-function 4",
        "-function 3", "-function 1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("version " + std::to_string(c.version) + ", refusing " + c.refused);
    recordingPlugin().reset();
    RecordingHost host(c.refused);
    auto plugin = loadPlugin();
    ASSERT_TRUE(plugin);
    EXPECT_EQ(init(*plugin, c.version), -2);
    EXPECT_EQ(host.withdrawals(), c.withdrawals);
    EXPECT_TRUE(host.live.empty()) << "a failed init leaves nothing registered";
    // A failed init runs the plug-in's startup and shutdown hooks and no other.
    EXPECT_EQ(recordingPlugin().hooks, (std::vector<std::string>{"startup()", "shutdown"}));
  }
  recordingPlugin().reset();
}

TEST(InlineDocumentation, SwitchingReRegistersFunctionsOnlyOnAChange) {
  recordingPlugin().reset();
  RecordingHost host;
  auto plugin = loadPlugin();
  ASSERT_TRUE(plugin);
  ASSERT_EQ(init(*plugin, 60), 65);
  // Function 11 is HBLE_Set, called straight through the pointer it registered.
  const fmx::ExternalFunction set = host.functions.at(11);
  BareEnvironment environment;
  // Builds the name and state as two text parameters and calls Set. It returns the answer read
  // into 16 bytes and cut at the first NUL.
  auto setSwitch = [&](const char* state) {
    fmx::DataVect parameters;
    for (const char* text : {"inlineDocumentation", state}) {
      fmx::Text t;
      t.Assign(text);
      fmx::Data value;
      value.SetAsText(t, value.GetLocale());
      parameters.PushBack(value);
    }
    fmx::Data result;
    EXPECT_EQ(set(11, environment, parameters, result), 0);
    std::string answer(16, '\0');
    result.GetAsText().GetBytes(answer.data(), 16);
    return std::string(answer.c_str());
  };

  // The switch may be off from an earlier test: make it on first.
  setSwitch("on");
  host.log.clear();
  EXPECT_EQ(setSwitch("Off"), "off");
  // A change withdraws and re-registers each of the 14 functions in turn, 28 log entries in all,
  // from -function 1 and +function 1 through +function 15.
  ASSERT_EQ(host.log.size(), 28u);
  EXPECT_EQ(host.log[0], "-function 1");
  EXPECT_EQ(host.log[1], "+function 1");
  EXPECT_EQ(host.log[27], "+function 15");
  EXPECT_TRUE(std::none_of(host.log.begin(), host.log.end(),
                           [](const std::string& e) { return e.find("step") != e.npos; }))
      << "script steps are not touched";
  host.log.clear();
  EXPECT_EQ(setSwitch("off"), "off");
  EXPECT_TRUE(host.log.empty()) << "no change, no re-registration";
  EXPECT_EQ(setSwitch("ON"), "on");
  EXPECT_EQ(host.log.size(), 28u);
  shutdown(*plugin);
  recordingPlugin().reset();
}

}  // namespace
}  // namespace hble::testing
