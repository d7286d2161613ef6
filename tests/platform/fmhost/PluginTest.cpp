/*
 * Loads the plug-in at TEST_PLUGIN_PATH into an in-process fmhost::Host and tests the host side of
 * the plug-in interface. It covers registration of functions and script steps, calls from
 * calculations and direct calls, parameter-count checks, and per-session evaluation. It also
 * checks that scripts a plug-in starts are deferred until the starting call returns, and covers
 * idle levels, get-string answers checked against the buffer, shutdown and re-initialisation, the
 * sorted listing, and load failures. Host::load returns a PluginModule pointer that init, idle,
 * getString, askString and shutdown then take by reference. The static fmx::ExprEnv registration
 * calls made by the tests themselves are expected to change the fixture host's registry.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fmhost/Errors.h"
#include "fmhost/Host.h"
#include "fmhost/Listing.h"

namespace {

// Declared here so the fixture tests below can register it as an extra function form.
fmx::ErrorCode twoParameterForm(fmx::int16 id, const fmx::ExprEnv&, const fmx::DataVect& parameters,
                                fmx::Data& result);

// SetUp opens one file with two scripts, then loads and initialises the plug-in. An ASSERT failure
// in SetUp stops the test before its body runs, so test bodies use plugin without checking it.
class LoadedPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    host.openFile("file:/Users/demo/Sol.fmp12", {"Start", "Second"});
    std::string error;
    plugin = host.load(TEST_PLUGIN_PATH, error);
    ASSERT_NE(plugin, nullptr) << error;
    ASSERT_EQ(host.init(*plugin), 60);
  }

  // Evaluates in the default session, expects error 0, and returns the text so callers can compare
  // results directly.
  std::string eval(const std::string& calculation) {
    const fmhost::Evaluation result = host.evaluate(calculation);
    EXPECT_EQ(result.error, 0) << calculation;
    return result.text();
  }

  fmhost::Host host{fmhost::HostConfig{60, fmx::kHostTypeClient, "Anna"}};
  fmhost::PluginModule* plugin = nullptr;
};

// findFunction ignores case ("test_echo" finds Test_Echo), and findScriptStep takes the step's
// displayed name; 17 is the number of functions the plug-in registers.
TEST_F(LoadedPlugin, RegistersItsFunctionsAndStep) {
  EXPECT_TRUE(plugin->initialized());
  EXPECT_EQ(host.registry().functions().size(), 17u);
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

// Covers nested plug-in calls and a numeric result read back as a number (41 + 1 gives 42). It
// also covers callFunction with text parameters and performScriptStep finding a step by its name
// in lower case.
TEST_F(LoadedPlugin, CallsFunctionsFromCalculations) {
  EXPECT_EQ(eval("Test_Echo(\"x😀\")"), "x😀");
  EXPECT_EQ(eval("test_echo ( \"a\" ) & Test_Concat(\"b\"; 1+1; \"c\")"), "ab2c");
  EXPECT_EQ(eval("Test_Echo(Test_Echo(41) + 1)"), "42");
  EXPECT_EQ(host.callFunction("Test_Concat", std::vector<std::string>{"p", "q"}).text(), "pq");
  EXPECT_EQ(host.performScriptStep("test echo", {fmhost::dataOf("s")}).text(), "s");
}

// The host checks the minimum and maximum counts before calling, and a plug-in's own error code
// (7) is passed through unchanged. The whole calculation is parsed before any function runs, so
// the failed Test_Log logged nothing and the later log holds only "x".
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

// Test_Session reports the calling session's id, which is 1 for the default session. Test_Evaluate
// evaluates in the caller's session, so it sees that session's user.
TEST_F(LoadedPlugin, FunctionsSeeTheirSession) {
  const fmx::uptr bob = host.addSession("Bob");
  EXPECT_EQ(eval("Test_Session()"), "1");
  EXPECT_EQ(host.evaluate("Test_Session()", bob).text(), std::to_string(bob));
  EXPECT_EQ(host.evaluate("Test_Evaluate(\"Get ( UserName )\")", bob).text(), "Bob");
  EXPECT_EQ(eval("Test_Evaluate(\"Get ( UserName )\")"), "Anna");
}

// The runner receives each started script only after the plug-in call that started it has
// returned: each "started" entry comes before its "ran:". The script started inside the runner
// follows the same rule. startedScripts records both in order, with the file name as the plug-in
// gave it and the pause control. Once they finish, Get(ScriptParameter) is empty again.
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

// A missing file or a misspelled script makes Test_StartScript return the error code as its text,
// and no script is recorded.
TEST_F(LoadedPlugin, UnknownFilesAndScriptsAreRefused) {
  EXPECT_EQ(eval("Test_StartScript(\"Missing\"; \"Start\")"),
            std::to_string(fmhost::kErrorFileMissing));
  EXPECT_EQ(eval("Test_StartScript(\"Sol\"; \"Stat\")"),
            std::to_string(fmhost::kErrorScriptMissing));
  EXPECT_TRUE(host.startedScripts().empty());
}

// The registry is changed during the plug-in's own call; afterwards the count is unchanged and
// Test_Echo still works.
TEST_F(LoadedPlugin, AFunctionMayReRegisterWhileItRuns) {
  EXPECT_EQ(eval("Test_Reregister()"), "re-registered");
  EXPECT_EQ(eval("Test_Echo(1)"), "1");
  EXPECT_EQ(host.registry().functions().size(), 17u);
}

// idle and idleAll each give one call here, hence a count of 2. Capacity 5 yields "Test", four
// units plus the zero unit. After shutdown the plug-in is uninitialised, the registry is empty,
// and its functions become unknown names.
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

TEST_F(LoadedPlugin, IdleCallsCarryTheirLevel) {
  // Steps through every level from kIdleUserIdle to kIdleUnsafe; the closing count of 5 equals the
  // number of loop iterations.
  for (fmx::uchar level = fmx::kIdleUserIdle; level <= fmx::kIdleUnsafe; ++level) {
    SCOPED_TRACE(int{level});
    host.idleAll(level);
    EXPECT_EQ(eval("Test_IdleLevel()"), std::to_string(level));
  }
  EXPECT_EQ(eval("Test_IdleCount()"), "5");
}

TEST_F(LoadedPlugin, APluginEvaluatesDuringAnIdleCallInAnEnvironmentOfItsOwn) {
  const fmx::uptr bob = host.addSession("Bob");
  // Set from another session: the idle-time environment is the host's default session.
  EXPECT_EQ(host.evaluate("Test_IdleEvaluate(\"Get ( UserName ) & Get ( FileName )\")", bob).text(),
            "queued");
  EXPECT_EQ(eval("Test_IdleResult()"), "");
  host.idleAll(fmx::kIdleUserIdle);
  EXPECT_EQ(eval("Test_IdleResult()"), "0|AnnaSol|1");

  // A calculation that fails during the idle call stores its error code with an empty result.
  EXPECT_EQ(eval("Test_IdleEvaluate(\"(\")"), "queued");
  host.idleAll(fmx::kIdleUserIdle);
  EXPECT_EQ(eval("Test_IdleResult()"), std::to_string(fmhost::kErrorCalculation) + "||1");

  // A script started during the idle call runs once the idle call has returned.
  std::vector<std::string> ran;
  // The runner checks that the idle result is already stored when the script runs, and no script
  // is left pending once idleAll returns.
  host.setScriptRunner([&](const fmhost::StartedScript& script) {
    ran.push_back(script.scriptName + ":" + script.parameter);
    EXPECT_EQ(host.evaluate("Test_IdleResult()").text(), "0|0|1");
  });
  EXPECT_EQ(
      eval(
          "Test_IdleEvaluate(\"Test_StartScript ( \\\"Sol\\\" ; \\\"Start\\\" ; \\\"idle\\\" )\")"),
      "queued");
  host.idleAll(fmx::kIdleUserIdle);
  EXPECT_EQ(ran, std::vector<std::string>{"Start:idle"});
  EXPECT_EQ(host.pendingScriptCount(), 0u);
}

TEST_F(LoadedPlugin, TextsCrossInIso8859_1) {
  const struct {
    const char* text;
    const char* report;  // the ISO 8859-1 bytes in hexadecimal | the bytes read back
  } cases[] = {
      {"", "|"},
      {"Abc", "416263|Abc"},
      {"\u00E9\u00FF\u00A0", "E9FFA0|\u00E9\u00FF\u00A0"},
      // Outside ISO 8859-1: one "?" per character, a surrogate pair included.
      {"\u20AC\U0001F600x", "3F3F78|??x"},
  };
  // Characters up to U+00FF cross as one byte each and read back unchanged, while others become
  // "?".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(host.callFunction("Test_Latin1", std::vector<std::string>{c.text}).text(), c.report);
  }
}

// Test_StringLength sets the length of answers 140 and 141 before each askString. Eight characters
// into capacity 9 fit exactly, but into capacity 8 the zero unit would need a ninth unit, which
// gives kOverrun. Answer 141 never writes a zero unit and so is kUnterminated. The text returned
// on a fault is cut to the capacity, for example "abcd" for capacity 4.
TEST_F(LoadedPlugin, GetStringAnswersAreCheckedAgainstTheBuffer) {
  using Fault = fmhost::StringAnswer::Fault;
  const struct {
    const char* what;
    fmx::uchar id;
    fmx::uint32 capacity;
    int length;  // of the texts 140 and 141
    std::u16string text;
    Fault fault;
  } cases[] = {
      {"name", 128, 1024, 0, u"Test plug-in \U0001F600", Fault::kNone},
      {"zero-padded to the capacity", 130, 40, 0, u"Tests a host.\r\nSecond line.", Fault::kNone},
      {"options", 131, 12, 0, u"TEST1YnYYnn", Fault::kNone},
      {"nothing written", 129, 1024, 0, u"", Fault::kNone},
      {"fills the capacity exactly", 140, 9, 8, u"abcdefgh", Fault::kNone},
      {"empty", 140, 1, 0, u"", Fault::kNone},
      {"its zero unit one past the capacity", 140, 8, 8, u"abcdefgh", Fault::kOverrun},
      {"far past the capacity", 140, 4, 200, u"abcd", Fault::kOverrun},
      {"no zero unit", 141, 8, 8, u"abcdefgh", Fault::kUnterminated},
      {"no zero unit, short", 141, 8, 3, u"abc", Fault::kUnterminated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host.callFunction("Test_StringLength", std::vector<std::string>{std::to_string(c.length)});
    const fmhost::StringAnswer answer = host.askString(*plugin, c.id, c.capacity);
    EXPECT_EQ(answer.fault, c.fault);
    EXPECT_EQ(answer.text, c.text);
  }
}

TEST_F(LoadedPlugin, TheHostLearnsThePluginIdFromItsRegistrations) {
  ASSERT_TRUE(plugin->pluginId());
  EXPECT_EQ(plugin->pluginId()->AsString(), "TEST");
  // Registrations made outside the plug-in's messages say nothing about it.
  fmx::Text name;
  name.Assign("Other_Function");
  // Registered from the test body rather than from within a plug-in message, so the plug-in's id
  // stays TEST.
  EXPECT_EQ(fmx::ExprEnv::RegisterExternalFunction(fmx::QuadChar('O', 'T', 'H', 'R'), 1, name, name,
                                                   0, 0, 0, twoParameterForm),
            0);
  EXPECT_EQ(plugin->pluginId()->AsString(), "TEST");
}

// Re-initialising after shutdown restores all 17 functions and both steps, and initAnswer records
// the answer 60.
TEST_F(LoadedPlugin, InitAgainAfterShutdownRegistersEverythingAgain) {
  host.shutdown(*plugin);
  EXPECT_TRUE(host.registry().functions().empty());
  EXPECT_TRUE(host.registry().scriptSteps().empty());
  EXPECT_EQ(host.init(*plugin), 60);
  EXPECT_EQ(plugin->initAnswer(), 60);
  EXPECT_EQ(host.registry().functions().size(), 17u);
  EXPECT_EQ(host.registry().scriptSteps().size(), 2u);
}

// Registers two more functions under other plug-in ids with a name containing CR LF. The listing
// orders by plug-in id (AAAA, TEST, ZZZZ) and then by numeric id, so TEST's ids 1 to 17 fill the
// middle.
TEST_F(LoadedPlugin, TheListingSortsByPluginIdThenById) {
  fmx::Text name;
  name.Assign("Other\r\nName");
  EXPECT_EQ(fmx::ExprEnv::RegisterExternalFunction(fmx::QuadChar('Z', 'Z', 'Z', 'Z'), 1, name, name,
                                                   0, fmx::kNoMaximum, 0x1, twoParameterForm),
            0);
  EXPECT_EQ(fmx::ExprEnv::RegisterExternalFunction(fmx::QuadChar('A', 'A', 'A', 'A'), 300, name,
                                                   name, 2, 2, 0xFFFFFFFF, twoParameterForm),
            0);
  std::ostringstream listing;
  fmhost::writeListing(host, listing);
  std::vector<std::string> functions;
  std::istringstream lines(listing.str());
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("function\t", 0) == 0) functions.push_back(line.substr(0, line.find('\t', 14)));
  ASSERT_EQ(functions.size(), 19u);
  EXPECT_EQ(functions[0], "function\tAAAA\t300");
  for (std::size_t i = 1; i <= 17; ++i)
    EXPECT_EQ(functions[i], "function\tTEST\t" + std::to_string(i));
  EXPECT_EQ(functions[18], "function\tZZZZ\t1");
  // Both \r and \n in the name and prototype are escaped, and the flags print in upper-case hex
  // without padding.
  EXPECT_NE(listing.str().find(
                "function\tAAAA\t300\tOther\\r\\nName\t2\t2\t0xFFFFFFFF\tOther\\r\\nName\n"),
            std::string::npos)
      << listing.str();
  EXPECT_NE(listing.str().find("function\tZZZZ\t1\tOther\\r\\nName\t0\t-1\t0x1\t"),
            std::string::npos);
}

// hexFlags writes upper-case hex with no leading zeros, and 0 becomes "0x0". kCarriageReturns
// escapes only carriage returns, leaving a line feed and an existing backslash-n untouched.
TEST(Listing, FlagsAndBreaks) {
  EXPECT_EQ(fmhost::hexFlags(0), "0x0");
  EXPECT_EQ(fmhost::hexFlags(0xFF00), "0xFF00");
  EXPECT_EQ(fmhost::hexFlags(0x00FF007E), "0xFF007E");
  EXPECT_EQ(fmhost::hexFlags(0xFFFFFFFF), "0xFFFFFFFF");
  EXPECT_EQ(fmhost::escapeBreaks("a\r\nb\\n", fmhost::Breaks::kCarriageReturns), "a\\r\nb\\n");
  EXPECT_EQ(fmhost::escapeBreaks("a\r\nb", fmhost::Breaks::kCarriageReturnsAndLineFeeds),
            "a\\r\\nb");
}

TEST(PluginLoading, TheCallRecordCarriesThePluginsOwnAbsolutePath) {
  const std::string given = TEST_PLUGIN_PATH;
  const auto slash = given.rfind('/');
  ASSERT_NE(slash, std::string::npos);
  const std::string directory = given.substr(0, slash);
  // Builds the same file's path through "/../" and "/.", e.g. dir/../dirname/./file, so it differs
  // from the canonical path as text.
  const std::string roundabout =
      directory + "/../" + directory.substr(directory.rfind('/') + 1) + "/." + given.substr(slash);
  // realpath with a null buffer returns allocated memory, so the unique_ptr releases it with free.
  const std::unique_ptr<char, decltype(&free)> canonical(realpath(given.c_str(), nullptr), &free);
  ASSERT_TRUE(canonical);

  fmhost::Host host;
  std::string error;
  fmhost::PluginModule* plugin = host.load(roundabout, error);
  ASSERT_NE(plugin, nullptr) << error;
  // path() keeps the path as given, while ownPath() and the plug-in itself see the canonical path.
  EXPECT_EQ(plugin->path(), roundabout);
  EXPECT_EQ(plugin->ownPath(), canonical.get());
  ASSERT_EQ(host.init(*plugin), 60);
  EXPECT_EQ(host.evaluate("Test_OwnPath()").text(), canonical.get());
}

TEST(PluginLoading, RefusedInitRegistersNothing) {
  // With 40 in the config, init's answer fails initSucceeded, the module stays uninitialised and
  // nothing is registered.
  fmhost::Host host{fmhost::HostConfig{40, fmx::kHostTypeClient, "Anna"}};
  std::string error;
  fmhost::PluginModule* plugin = host.load(TEST_PLUGIN_PATH, error);
  ASSERT_NE(plugin, nullptr) << error;
  EXPECT_FALSE(fmhost::Host::initSucceeded(host.init(*plugin)));
  EXPECT_FALSE(plugin->initialized());
  EXPECT_TRUE(host.registry().functions().empty());
}

// Only 60 and 65 among these answers count as success; 0, negative answers, 254 and 255 do not.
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

// A missing file is reported by name, and a library without FMExternCallProc is reported by that
// symbol; neither attempt is added to plugins().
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

// Answers every call with "form ID of N", so tests can tell this form's results from those of
// Test_Echo.
fmx::ErrorCode twoParameterForm(fmx::int16 id, const fmx::ExprEnv&, const fmx::DataVect& parameters,
                                fmx::Data& result) {
  fmx::Text text;
  text.Assign(("form " + std::to_string(id) + " of " + std::to_string(parameters.Size())).c_str());
  result.SetAsText(text, result.GetLocale());
  return 0;
}

// A second id, 50, taking exactly two parameters, is registered under the name Test_Echo, which
// also has id 1 taking one. The call picks the form by parameter count, and three parameters suit
// neither. Registering the same id twice gives kErrorAlreadyRegistered, and unregistering it twice
// gives kErrorNotRegistered.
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
