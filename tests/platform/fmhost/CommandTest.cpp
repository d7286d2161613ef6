#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "fmhost/Command.h"

namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome run(const std::vector<std::string>& arguments) {
  std::ostringstream out, err;
  const int status = fmhost::runCommandLine(arguments, out, err);
  return {status, out.str(), err.str()};
}

TEST(Command, HelpDescribesEveryOption) {
  const Outcome result = run({"--help"});
  EXPECT_EQ(result.status, 0);
  for (const char* option : {"--plugin", "--extension-version", "--server", "--user", "--file",
                             "--on-script", "-e", "--idle"})
    EXPECT_NE(result.out.find(option), std::string::npos) << option;
}

TEST(Command, EvaluatesInOrder) {
  const Outcome result =
      run({"-e", "1+2", "-e", "\"a¶b\"", "-e", "(", "--user", "Zoe", "-e", "Get(UserName)"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "3\na\\rb\n?\nZoe\n");
  EXPECT_NE(result.err.find("error 1200"), std::string::npos) << result.err;
}

TEST(Command, PrintsStartedScriptsAndTheirHandlers) {
  const Outcome result =
      run({"--plugin", TEST_PLUGIN_PATH, "--file", "file:/Users/demo/Sol.fmp12=Start,Stop",
           "--on-script", "Start=Get(ScriptParameter) & \"!\"", "-e",
           "Test_StartScript(\"Sol\"; \"Start\"; \"a¶b\") & Test_StartScript(\"Sol\"; \"Stop\")"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "00\n"
            "script\tSol\tStart\ta\\rb\n"
            "on-script\ta\\rb!\n"
            "script\tSol\tStop\t\n");
}

TEST(Command, IdleCallsReachThePlugin) {
  // Three ticks of 10 ms; a slow start may leave room for only two.
  const Outcome result =
      run({"--plugin", TEST_PLUGIN_PATH, "--idle", "0.03", "-e", "Test_IdleCount()"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_GE(std::stoi(result.out), 2) << result.out;
  EXPECT_LE(std::stoi(result.out), 3) << result.out;
}

TEST(Command, ServerAndExtensionVersionReachThePlugin) {
  EXPECT_EQ(run({"--plugin", TEST_PLUGIN_PATH, "--server", "-e", "Test_HostType()"}).out, "3\n");
  const Outcome refused = run({"--plugin", TEST_PLUGIN_PATH, "--extension-version", "40"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("refused to initialise"), std::string::npos) << refused.err;
}

TEST(Command, FailuresHaveClearMessages) {
  const Outcome missing = run({"--plugin", "/nonexistent/Halyon.so", "-e", "1"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("cannot load plug-in /nonexistent/Halyon.so"), std::string::npos);
  const struct {
    std::vector<std::string> arguments;
    const char* message;
  } bad[] = {
      {{"--bogus", "x"}, "unknown argument --bogus"},
      {{"-e"}, "-e needs a value"},
      {{"--idle", "-1"}, "bad idle time"},
      {{"--idle", "nan"}, "bad idle time"},
      {{"--extension-version", "6x"}, "bad extension version"},
      {{"--on-script", "NoEquals"}, "--on-script needs NAME=CALCULATION"},
  };
  for (const auto& c : bad) {
    const Outcome result = run(c.arguments);
    EXPECT_EQ(result.status, 2) << c.message;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
}

TEST(Command, TheExecutableRunsFromAShell) {
  const std::string command = std::string("'") + FMHOST_PATH + "' -e '1+2' --bogus 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  const int status = pclose(pipe);
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_NE(output.find("unknown argument --bogus"), std::string::npos) << output;
  pipe = popen((std::string("'") + FMHOST_PATH + "' -e '1+2'").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  output.clear();
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  EXPECT_EQ(WEXITSTATUS(pclose(pipe)), 0);
  EXPECT_EQ(output, "3\n");
}

}  // namespace
