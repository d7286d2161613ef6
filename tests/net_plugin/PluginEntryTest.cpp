// Halyon.fmx loaded by the stand-in host through its entry.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fmhost/Command.h"
#include "fmhost/Host.h"

namespace {

const fmx::QuadChar kHalyon('D', 'R', 'H', 'Y');

struct Loaded {
  std::unique_ptr<fmhost::Host> host;
  fmhost::PluginModule* plugin = nullptr;
  fmx::int64 answer = 0;
};

Loaded loadHalyon(fmx::int16 extensionVersion, fmx::uchar hostType = fmx::kHostTypeClient) {
  Loaded loaded;
  fmhost::HostConfig config;
  config.extensionVersion = extensionVersion;
  config.hostType = hostType;
  loaded.host = std::make_unique<fmhost::Host>(config);
  std::string error;
  loaded.plugin = loaded.host->load(HALYON_FMX_PATH, error);
  EXPECT_NE(loaded.plugin, nullptr) << error;
  if (loaded.plugin) loaded.answer = loaded.host->init(*loaded.plugin);
  return loaded;
}

std::set<int> functionIds(const fmhost::Host& host) {
  std::set<int> ids;
  for (const auto& f : host.registry().functions())
    if (f.pluginId == kHalyon) ids.insert(f.id);
  return ids;
}

std::set<int> stepIds(const fmhost::Host& host) {
  std::set<int> ids;
  for (const auto& s : host.registry().scriptSteps())
    if (s.pluginId == kHalyon) ids.insert(s.id);
  return ids;
}

const std::set<int> kAllFunctions = {1, 2, 3, 4, 5, 6, 7, 8, 10, 11};
const std::set<int> kAllSteps = {201, 202, 203, 204, 205, 206, 207, 208, 211};

std::map<int, std::string> prototypes(const fmhost::Host& host) {
  std::map<int, std::string> byId;
  for (const auto& f : host.registry().functions()) byId[f.id] = f.prototype;
  return byId;
}

TEST(PluginEntry, InitAnswersByExtensionVersion) {
  const struct {
    fmx::int16 version;
    fmx::int64 answer;
    std::set<int> functions;
    std::set<int> steps;
    bool help;
  } cases[] = {
      {49, 255, {}, {}, false},
      {50, 65, kAllFunctions, {}, false},
      {54, 65, kAllFunctions, {}, false},
      {55, 65, kAllFunctions, {}, true},
      {56, 65, kAllFunctions, {}, true},
      {57, 65, kAllFunctions, kAllSteps, true},
      {255, 65, kAllFunctions, kAllSteps, true},
      {256, 255, {}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    Loaded loaded = loadHalyon(c.version);
    EXPECT_EQ(loaded.answer, c.answer);
    EXPECT_EQ(loaded.plugin->initialized(), c.answer == 65);
    EXPECT_EQ(functionIds(*loaded.host), c.functions);
    EXPECT_EQ(stepIds(*loaded.host), c.steps);
    for (const auto& [id, prototype] : prototypes(*loaded.host)) {
      SCOPED_TRACE(id);
      EXPECT_EQ(prototype.find("\r/*\r") != std::string::npos, c.help) << prototype;
    }
    // Shutdown takes back everything init registered.
    loaded.host->shutdown(*loaded.plugin);
    EXPECT_TRUE(functionIds(*loaded.host).empty());
    EXPECT_TRUE(stepIds(*loaded.host).empty());
  }
}

TEST(PluginEntry, FunctionsCarryNamesCountsFlagsAndPrototypes) {
  Loaded loaded = loadHalyon(60);
  ASSERT_EQ(loaded.answer, 65);
  const struct {
    int id;
    const char* name;
    int min;
    const char* prototype;
  } cases[] = {
      {1, "Hyon_Version", 1, "Hyon_Version( versionFormat )"},
      {2, "Hyon_Send", 2, "Hyon_Send( host ; port ; connectionOptions ; {terminator ;} data )"},
      {3, "Hyon_StartServer", 2, "Hyon_StartServer( port ; connectionOptions {; terminator} )"},
      {4, "Hyon_StopServer", 1, "Hyon_StopServer( serverID )"},
      {5, "Hyon_Connect", 3, "Hyon_Connect( host ; port ; connectionOptions {; terminator} )"},
      {6, "Hyon_Disconnect", 1, "Hyon_Disconnect( connectionID )"},
      {7, "Hyon_Send", 2, "Hyon_Send( connectionID ; {encoding ; terminator ;} data )"},
      {8, "Hyon_Receive", 1, "Hyon_Receive( connectionID {; encoding ; terminator ; timeout} )"},
      {10, "Hyon_Get", 1, "Hyon_Get( selector {; connectionOrServerID} )"},
      {11, "Hyon_Set", 2, "Hyon_Set( selector ; valueOrConnectionOrServerID {; newValue} )"},
  };
  std::map<int, fmhost::FunctionInfo> functions;
  for (const auto& f : loaded.host->registry().functions()) functions[f.id] = f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_EQ(functions.count(c.id), 1u);
    const auto& f = functions[c.id];
    EXPECT_EQ(f.name, c.name);
    EXPECT_EQ(f.minArgs, c.min);
    EXPECT_EQ(f.maxArgs, -1);
    EXPECT_EQ(f.flags, 0xFF01u);
    // The prototype, then the help comment.
    EXPECT_EQ(f.prototype.substr(0, f.prototype.find('\r')), c.prototype);
    EXPECT_TRUE(f.prototype.ends_with("\r*/")) << f.prototype;
  }
  EXPECT_EQ(functions[4].prototype,
            "Hyon_StopServer( serverID )\r/*\rClose all open connections and shut the specified "
            "server down.\r*/");
  EXPECT_EQ(functions[1].prototype,
            "Hyon_Version( versionFormat )\r/*\rGet version of Plug-In in format based on "
            "versionFormat parameter\r\rversionFormat - possibleValues: \"long\", \"short\", "
            "\"platform\" or \"autoupdate\"\r\rResult is string containing version of Plug-In\r*/");
  // Two spaces after the dash, and a first line that begins with a space, as written.
  EXPECT_NE(functions[2].prototype.find("\rterminator -  string for splitting the data (default "
                                        "is CRLF).\rdata - data to be sent\r*/"),
            std::string::npos);
  EXPECT_NE(functions[5].prototype.find("\rconnectionOptions -  List of options for this "
                                        "connection in format \"option1=value1¶option2=value2\"\r"),
            std::string::npos);
  EXPECT_NE(functions[7].prototype.find("\r data - data to be send.\r*/"), std::string::npos);
}

TEST(PluginEntry, ScriptStepsAreDefinedFromTheTable) {
  Loaded loaded = loadHalyon(57);
  ASSERT_EQ(loaded.answer, 65);
  std::map<int, fmhost::ScriptStepInfo> steps;
  for (const auto& s : loaded.host->registry().scriptSteps()) steps[s.id] = s;
  const std::map<int, std::string> names = {
      {201, "Hyon Version"},    {202, "Hyon Send"},    {203, "Hyon StartServer"},
      {204, "Hyon StopServer"}, {205, "Hyon Connect"}, {206, "Hyon Disconnect"},
      {207, "Hyon Send"},       {208, "Hyon Receive"}, {211, "Hyon Set"}};
  for (const auto& [id, name] : names) {
    SCOPED_TRACE(id);
    ASSERT_EQ(steps.count(id), 1u);
    EXPECT_EQ(steps[id].name, name);
    EXPECT_EQ(steps[id].flags, 0xFF007Eu);
    EXPECT_EQ(steps[id].description, "");
  }
  EXPECT_EQ(
      steps[204].definition,
      R"(<pluginstep> <parameter type="target" label="Result"/> <parameter id="0" type="calc" label="serverID" showinline="true"/> </pluginstep>)");
  EXPECT_EQ(steps[202].definition,
            R"(<pluginstep> <parameter type="target" label="Result"/> )"
            R"(<parameter id="0" type="calc" label="host" showinline="true"/> )"
            R"(<parameter id="1" type="calc" label="port" showinline="true"/> )"
            R"(<parameter id="2" type="calc" label="connectionOptions" showinline="true"/> )"
            R"(<parameter id="3" type="calc" label="terminator"/> )"
            R"(<parameter id="4" type="calc" label="data" showinline="true"/> </pluginstep>)");
  EXPECT_EQ(steps[211].definition,
            R"(<pluginstep> <parameter type="target" label="Result"/> )"
            R"(<parameter id="0" type="calc" label="selector" showinline="true"/> )"
            R"(<parameter id="1" type="calc" label="connectionOrServerID"/> )"
            R"(<parameter id="2" type="calc" label="newValue"/> </pluginstep>)");
}

fmx::ErrorCode blockerFunction(fmx::int16, const fmx::ExprEnv&, const fmx::DataVect&, fmx::Data&) {
  return 0;
}

TEST(PluginEntry, AFailedRegistrationTakesBackEveryItem) {
  // An item of the plug-in's id that the host already holds makes that registration fail.
  const struct {
    bool step;
    fmx::int16 id;
  } blockers[] = {{false, 1}, {false, 5}, {true, 205}, {false, 11}, {true, 211}};
  for (const auto& blocker : blockers) {
    SCOPED_TRACE((blocker.step ? "step " : "function ") + std::to_string(blocker.id));
    fmhost::HostConfig config;
    config.extensionVersion = 60;
    fmhost::Host host(config);
    fmx::Text name;
    name.Assign("Blocker");
    const fmx::ErrorCode held =
        blocker.step
            ? host.registerScriptStep({kHalyon, blocker.id, name, name, name, 0, blockerFunction})
            : host.registerExternalFunction(
                  {kHalyon, blocker.id, name, name, 0, 0, 0, blockerFunction});
    ASSERT_EQ(held, 0);
    std::string error;
    fmhost::PluginModule* plugin = host.load(HALYON_FMX_PATH, error);
    ASSERT_NE(plugin, nullptr) << error;
    EXPECT_EQ(host.init(*plugin), 254);
    EXPECT_FALSE(plugin->initialized());
    EXPECT_TRUE(functionIds(host).empty());
    EXPECT_TRUE(stepIds(host).empty());
    // Not initialised: idle calls and a second start work as for a fresh plug-in.
    host.idle(*plugin, fmx::kIdleUserIdle);
    EXPECT_EQ(host.init(*plugin), 65);
    EXPECT_EQ(functionIds(host), kAllFunctions);
  }
}

TEST(PluginEntry, GetStringStaysInsideTheHostsBuffer) {
  Loaded loaded = loadHalyon(60);
  ASSERT_EQ(loaded.answer, 65);
  const struct {
    fmx::uchar id;
    fmx::uint32 capacity;
    std::u16string text;
  } cases[] = {
      {128, 1024, u"Halyon"},
      {128, 8, u"Halyon"},
      {128, 7, u""},
      {128, 1, u""},
      {129, 1024,
       u"TCP, TLS and UDP networking for FileMaker: one-shot sends, client "
       u"connections, servers with handler scripts, and UDP unicast, multicast and "
       u"broadcast."},
      {129, 20, u""},
      {131, 1024, u"DRHY1YnYYnn"},
      {131, 12, u"DRHY1YnYYnn"},
      {131, 11, u""},
      {131, 1, u""},
      {130, 1024, u""},
      {1, 1024, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + ":" + std::to_string(c.capacity));
    const fmhost::StringAnswer answer = loaded.host->askString(*loaded.plugin, c.id, c.capacity);
    EXPECT_EQ(answer.fault, fmhost::StringAnswer::kNone);
    EXPECT_EQ(answer.text, c.text);
  }
}

struct CommandOutcome {
  int status;
  std::string out;
  std::string err;
};

CommandOutcome runFmhost(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"--plugin", HALYON_FMX_PATH});
  std::ostringstream out, err;
  const int status = fmhost::runCommandLine(arguments, out, err);
  return {status, out.str(), err.str()};
}

TEST(PluginEntry, TheFmhostCommandListsTheTableAndAnswersStrings) {
  CommandOutcome result = runFmhost({"--extension-version", "57", "--list"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("\t65\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("function\tDRHY\t4\tHyon_StopServer\t1\t-1\t0xFF01\tHyon_StopServer( "
                            "serverID )\\r/*\\rClose all open connections and shut the specified "
                            "server down.\\r*/\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("step\tDRHY\t206\tHyon Disconnect\t0xFF007E\t<pluginstep> <parameter "
                            "type=\"target\" label=\"Result\"/> <parameter id=\"0\" type=\"calc\" "
                            "label=\"connectionID\" showinline=\"true\"/> </pluginstep>\t\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.out.find("step\tDRHY\t210"), std::string::npos);

  result = runFmhost({"--extension-version", "56", "--list"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("function\tDRHY\t11\tHyon_Set\t2\t-1\t0xFF01\t"), std::string::npos);
  EXPECT_EQ(result.out.find("step\t"), std::string::npos);

  result = runFmhost({"--extension-version", "49", "--list"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("refused to initialise (answer 255)"), std::string::npos);

  result = runFmhost({"--get-string", "131:12", "--get-string", "131:5", "--get-string", "128:3",
                      "--get-string", "128"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "string\tDRHY\t131\tDRHY1YnYYnn\n"
            "string\tDRHY\t131\t\n"
            "string\tDRHY\t128\t\n"
            "string\tDRHY\t128\tHalyon\n");
}

TEST(PluginEntry, IdleAndPreferencesMessagesAreSafeInEveryState) {
  Loaded loaded = loadHalyon(60);
  ASSERT_EQ(loaded.answer, 65);
  for (fmx::uchar level = 0; level <= 5; ++level) loaded.host->idle(*loaded.plugin, level);
  loaded.host->preferences(*loaded.plugin);
  loaded.host->shutdown(*loaded.plugin);
  for (fmx::uchar level = 0; level <= 4; ++level) loaded.host->idle(*loaded.plugin, level);
  EXPECT_TRUE(loaded.host->startedScripts().empty());
  // A shut-down plug-in starts again.
  EXPECT_EQ(loaded.host->init(*loaded.plugin), 65);
  EXPECT_EQ(functionIds(*loaded.host), kAllFunctions);
}

TEST(PluginEntry, TheModuleExportsOnlyItsEntry) {
  const std::string command = std::string("nm -D --defined-only '") + HALYON_FMX_PATH + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> symbols;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string symbol(line);
    while (!symbol.empty() && (symbol.back() == '\n' || symbol.back() == '\r')) symbol.pop_back();
    symbols.push_back(symbol.substr(symbol.rfind(' ') + 1));
  }
  ASSERT_EQ(pclose(pipe), 0) << command;
  EXPECT_EQ(symbols, std::vector<std::string>{"FMExternCallProc"});
}

}  // namespace
