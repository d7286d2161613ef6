// The fmhost command running Veskel.fmx on the sample world: the engine's lines and the
// host's own share standard output, and each is told apart by how it begins.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct CommandRun {
  std::vector<std::string> lines;
  int status = -1;
};

// Runs fmhost through the shell with the sample world in HBLE_SIM_WORLD and the plugin path
// quoted. It collects standard output split on newlines, and status stays -1 if popen fails.
CommandRun runFmhost(const std::string& arguments) {
  CommandRun run;
  const std::string command = std::string("HBLE_SIM_WORLD='") + HALYON_SAMPLE_WORLD + "' '" +
                              FMHOST_COMMAND + "' --plugin '" + VESKEL_PLUGIN + "' " + arguments;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  std::string line;
  // Reading one character at a time splits lines exactly at each '\n'.
  for (int c; (c = fgetc(pipe)) != EOF;) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    run.lines.push_back(line);
    line.clear();
  }
  // Output that does not end in a newline still yields its last line.
  if (!line.empty()) run.lines.push_back(line);
  // pclose returns the wait status, which the tests decode with WIFEXITED and WEXITSTATUS.
  run.status = pclose(pipe);
  return run;
}

bool startsWithAny(const std::string& line, const std::vector<std::string>& prefixes) {
  for (const auto& prefix : prefixes)
    if (line.rfind(prefix, 0) == 0) return true;
  return false;
}

TEST(VeskelCommand, EngineLinesAndHostLinesShareStandardOutputAndAreToldApart) {
  const CommandRun run = runFmhost(
      "--file 'file:/Users/demo/Sol.fmp12=Found' --on-script 'Found=\"seen \" & Get ( "
      "ScriptParameter )' -e 'HBLE_Version ( \"platform\" )' -e 'HBLE_StartScan ( "
      "\"onDiscovery=Found\" )' --idle 1 -e 'HBLE_StopScan ( )'");
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;

  const std::string thermo = "0A1B2C3D-0000-4000-8000-000000000001";
  std::vector<std::string> engine, scripts, results;
  // Lines are sorted by prefix into three groups: engine log lines, script starts with on-script
  // results, and everything else. The last group holds the values of the three -e expressions.
  for (const auto& line : run.lines) {
    if (startsWithAny(line, {"CentralDelegate: ", "PeripheralDelegate: "}))
      engine.push_back(line);
    else if (startsWithAny(line, {"script\t", "on-script\t"}))
      scripts.push_back(line);
    else
      results.push_back(line);
  }
  // In order, these are the platform string from HBLE_Version, then 0 from StartScan and 0 from
  // StopScan.
  EXPECT_EQ(results, (std::vector<std::string>{"iOS", "0", "0"}));
  EXPECT_THAT(engine, ::testing::IsSupersetOf({"CentralDelegate: Starting Bluetooth",
                                               "CentralDelegate: Is powered on"}));
  // IsSupersetOf ignores order and any extra lines, so only these two lines are required.
  EXPECT_THAT(scripts, ::testing::IsSupersetOf({"script\tSol.fmp12\tFound\t" + thermo,
                                                "on-script\tseen " + thermo}));
}

TEST(VeskelCommand, AListingWrittenWhileTheEngineStartsKeepsItsLinesWhole) {
  const CommandRun run = runFmhost("--list --get-string 128");
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
  std::size_t functions = 0;
  for (const auto& line : run.lines) {
    SCOPED_TRACE(line);
    // Every line must start with a known prefix, so an engine line written into the middle of a
    // listing line fails here.
    EXPECT_TRUE(startsWithAny(line, {"CentralDelegate: ", "PeripheralDelegate: ", "plugin\t",
                                     "function\t", "step\t", "string\t"}));
    if (line.rfind("function\t", 0) != 0) continue;
    ++functions;
    // plug-in id, id, name, min, max, flags, prototype
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 7);
    // No engine text may be spliced into a function line.
    EXPECT_EQ(line.find("Delegate: "), std::string::npos);
  }
  EXPECT_EQ(functions, 14u);
  EXPECT_THAT(run.lines, ::testing::Contains("string\tHBLE\t128\tDravel Halyon BLE Plugin"));
}

}  // namespace
