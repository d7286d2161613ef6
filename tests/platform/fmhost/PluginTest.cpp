#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fmhost/Errors.h"
#include "fmhost/Host.h"

namespace {

class LoadedPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    host.openFile("file:/Users/demo/Sol.fmp12", {"Start", "Second"});
    std::string error;
    plugin = host.load(TEST_PLUGIN_PATH, error);
    ASSERT_NE(plugin, nullptr) << error;
    ASSERT_EQ(host.init(*plugin), 60);
  }

  std::string eval(const std::string& calculation) {
    const fmhost::Evaluation result = host.evaluate(calculation);
    EXPECT_EQ(result.error, 0) << calculation;
    return result.text();
  }

  fmhost::Host host{fmhost::HostConfig{60, fmx::kHostTypeClient, "Anna"}};
  fmhost::PluginModule* plugin = nullptr;
};

TEST_F(LoadedPlugin, RegistersItsFunctionsAndStep) {
  EXPECT_TRUE(plugin->initialized());
  EXPECT_EQ(host.registry().functions().size(), 11u);
  const auto echo = host.registry().findFunction("test_echo");
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->name, "Test_Echo");
  EXPECT_EQ(echo->prototype, "Test_Echo( value )");
  EXPECT_EQ(echo->minArgs, 1);
  EXPECT_EQ(echo->maxArgs, 1);
  EXPECT_EQ(echo->flags, fmx::kDisplayInAllDialogs);
  EXPECT_EQ(echo->pluginId.AsString(), "TEST");
  const auto step = host.registry().findScriptStep("Test Echo");
  ASSERT_TRUE(step);
  EXPECT_EQ(step->id, 201);
  EXPECT_NE(step->definition.find("label=\"value\""), std::string::npos);
}

TEST_F(LoadedPlugin, CallsFunctionsFromCalculations) {
  EXPECT_EQ(eval("Test_Echo(\"x😀\")"), "x😀");
  EXPECT_EQ(eval("test_echo ( \"a\" ) & Test_Concat(\"b\"; 1+1; \"c\")"), "ab2c");
  EXPECT_EQ(eval("Test_Echo(Test_Echo(41) + 1)"), "42");
  EXPECT_EQ(host.callFunction("Test_Concat", std::vector<std::string>{"p", "q"}).text(), "pq");
  EXPECT_EQ(host.performScriptStep("test echo", {fmhost::dataOf("s")}).text(), "s");
}

TEST_F(LoadedPlugin, ChecksParameterCountsAndPassesErrorsOn) {
  EXPECT_EQ(host.evaluate("Test_Echo()").error, fmhost::kErrorTooFewParameters);
  EXPECT_EQ(host.evaluate("Test_Echo(1;2)").error, fmhost::kErrorTooManyParameters);
  EXPECT_EQ(host.evaluate("Test_Session(1)").error, fmhost::kErrorTooManyParameters);
  EXPECT_EQ(host.evaluate("Test_Fail()").error, 7);
  EXPECT_EQ(host.evaluate("Test_Evaluate(\"(\")").error, fmhost::kErrorCalculation);
  // A syntax error later in the calculation calls nothing.
  EXPECT_EQ(host.evaluate("Test_Log(\"early\") &").error, fmhost::kErrorCalculation);
  EXPECT_EQ(eval("Test_Log(\"x\")"), "x|");
}

TEST_F(LoadedPlugin, FunctionsSeeTheirSession) {
  const fmx::uptr bob = host.addSession("Bob");
  EXPECT_EQ(eval("Test_Session()"), "1");
  EXPECT_EQ(host.evaluate("Test_Session()", bob).text(), std::to_string(bob));
  EXPECT_EQ(host.evaluate("Test_Evaluate(\"Get ( UserName )\")", bob).text(), "Bob");
  EXPECT_EQ(eval("Test_Evaluate(\"Get ( UserName )\")"), "Anna");
}

TEST_F(LoadedPlugin, ScriptsRunAfterTheStartingCallReturns) {
  host.setScriptRunner([&](const fmhost::StartedScript& script) {
    host.evaluate("Test_Log(\"ran:\" & Get(ScriptParameter))");
    if (script.scriptName == "start")
      host.evaluate("Test_StartScript(\"Sol\"; \"Second\"; \"from start\")");
  });
  EXPECT_EQ(eval("Test_StartScript(\"Sol.fmp12\"; \"start\"; \"p¶q\")"), "0");
  EXPECT_EQ(eval("Test_Log(\"end\")"), "started|ran:p\rq|started|ran:from start|end|");
  ASSERT_EQ(host.startedScripts().size(), 2u);
  EXPECT_EQ(host.startedScripts()[0].fileName, "Sol.fmp12");
  EXPECT_EQ(host.startedScripts()[0].scriptName, "start");
  EXPECT_EQ(host.startedScripts()[0].control, fmx::kScriptControlPause);
  EXPECT_EQ(host.startedScripts()[0].parameter, "p\rq");
  EXPECT_EQ(host.startedScripts()[1].parameter, "from start");
  EXPECT_EQ(host.evaluate("Get(ScriptParameter)").text(), "");
}

TEST_F(LoadedPlugin, UnknownFilesAndScriptsAreRefused) {
  EXPECT_EQ(eval("Test_StartScript(\"Missing\"; \"Start\")"),
            std::to_string(fmhost::kErrorFileMissing));
  EXPECT_EQ(eval("Test_StartScript(\"Sol\"; \"Stat\")"),
            std::to_string(fmhost::kErrorScriptMissing));
  EXPECT_TRUE(host.startedScripts().empty());
}

TEST_F(LoadedPlugin, AFunctionMayReRegisterWhileItRuns) {
  EXPECT_EQ(eval("Test_Reregister()"), "re-registered");
  EXPECT_EQ(eval("Test_Echo(1)"), "1");
  EXPECT_EQ(host.registry().functions().size(), 11u);
}

TEST_F(LoadedPlugin, IdleGetStringAndShutdown) {
  host.idle(*plugin, fmx::kIdleUserIdle);
  host.idleAll(fmx::kIdleUserNotIdle);
  EXPECT_EQ(eval("Test_IdleCount()"), "2");
  EXPECT_EQ(host.getString(*plugin, 128), u"Test plug-in \U0001F600");
  EXPECT_EQ(host.getString(*plugin, 128, 5), u"Test");
  EXPECT_EQ(host.getString(*plugin, 129), u"");
  EXPECT_EQ(eval("Test_HostType()"), std::to_string(fmx::kHostTypeClient));
  host.shutdown(*plugin);
  EXPECT_FALSE(plugin->initialized());
  EXPECT_TRUE(host.registry().functions().empty());
  EXPECT_EQ(host.evaluate("Test_Echo(1)").error, fmhost::kErrorUnknownName);
}

TEST(PluginLoading, RefusedInitRegistersNothing) {
  fmhost::Host host{fmhost::HostConfig{40, fmx::kHostTypeClient, "Anna"}};
  std::string error;
  fmhost::PluginModule* plugin = host.load(TEST_PLUGIN_PATH, error);
  ASSERT_NE(plugin, nullptr) << error;
  EXPECT_FALSE(fmhost::Host::initSucceeded(host.init(*plugin)));
  EXPECT_FALSE(plugin->initialized());
  EXPECT_TRUE(host.registry().functions().empty());
}

TEST(PluginLoading, InitAnswers) {
  EXPECT_TRUE(fmhost::Host::initSucceeded(65));
  EXPECT_TRUE(fmhost::Host::initSucceeded(60));
  EXPECT_FALSE(fmhost::Host::initSucceeded(-1));
  EXPECT_FALSE(fmhost::Host::initSucceeded(-2));
  EXPECT_FALSE(fmhost::Host::initSucceeded(255));
  EXPECT_FALSE(fmhost::Host::initSucceeded(254));
  EXPECT_FALSE(fmhost::Host::initSucceeded(0));
}

TEST(PluginLoading, ServerHostTypeReachesThePlugin) {
  fmhost::Host host{fmhost::HostConfig{60, fmx::kHostTypeServer, "Anna"}};
  std::string error;
  fmhost::PluginModule* plugin = host.load(TEST_PLUGIN_PATH, error);
  ASSERT_NE(plugin, nullptr) << error;
  host.init(*plugin);
  EXPECT_EQ(host.evaluate("Test_HostType()").text(), std::to_string(fmx::kHostTypeServer));
}

TEST(PluginLoading, ModulesThatCannotBeUsedAreReported) {
  fmhost::Host host;
  std::string error;
  EXPECT_EQ(host.load("/nonexistent/plugin.so", error), nullptr);
  EXPECT_NE(error.find("plugin.so"), std::string::npos) << error;
  error.clear();
  EXPECT_EQ(host.load(FMX_LIBRARY_PATH, error), nullptr);
  EXPECT_NE(error.find("FMExternCallProc"), std::string::npos) << error;
  EXPECT_TRUE(host.plugins().empty());
}

}  // namespace

namespace {

fmx::ErrorCode twoParameterForm(fmx::int16 id, const fmx::ExprEnv&, const fmx::DataVect& parameters,
                                fmx::Data& result) {
  fmx::Text text;
  text.Assign(("form " + std::to_string(id) + " of " + std::to_string(parameters.Size())).c_str());
  result.SetAsText(text, result.GetLocale());
  return 0;
}

TEST_F(LoadedPlugin, OneNameMayServeSeveralIds) {
  fmx::Text name;
  name.Assign("Test_Echo");
  const fmx::QuadChar id('T', 'E', 'S', 'T');
  EXPECT_EQ(fmx::ExprEnv::RegisterExternalFunction(id, 50, name, name, 2, 2, 0, twoParameterForm),
            0);
  EXPECT_EQ(fmx::ExprEnv::RegisterExternalFunction(id, 50, name, name, 2, 2, 0, twoParameterForm),
            fmhost::kErrorAlreadyRegistered);
  EXPECT_EQ(eval("Test_Echo(\"one\")"), "one");
  EXPECT_EQ(eval("Test_Echo(1; 2)"), "form 50 of 2");
  EXPECT_EQ(host.evaluate("Test_Echo(1; 2; 3)").error, fmhost::kErrorTooManyParameters);
  EXPECT_EQ(fmx::ExprEnv::UnRegisterExternalFunction(id, 50), 0);
  EXPECT_EQ(fmx::ExprEnv::UnRegisterExternalFunction(id, 50), fmhost::kErrorNotRegistered);
}

}  // namespace
