/*
 * Tests the fmhost command-line front end in two ways. run calls fmhost::runCommandLine in-process
 * with string streams, while the shell test and runProcess launch the FMHOST_PATH executable
 * through popen and capture its exit status, standard output and standard error. Options act in
 * the order given, so each argument vector scripts a sequence of loading a plug-in, evaluating,
 * idling, asking for strings, shutting down and initialising again. The statuses expected are 0 on
 * success, 1 when a plug-in cannot be loaded or refuses to initialise, 2 for bad arguments, and 3
 * when a get-string answer breaks the buffer rules. kTestFunctions and expectedListing record what
 * the plug-in at TEST_PLUGIN_PATH registers, so --list output can be compared whole.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "fmhost/Command.h"

namespace {

// One run's exit status plus everything it wrote to standard output and standard error.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Calls runCommandLine directly with fresh string streams, so no process is spawned and output is
// compared byte for byte.
Outcome run(const std::vector<std::string>& arguments) {
  std::ostringstream out, err;
  const int status = fmhost::runCommandLine(arguments, out, err);
  return {status, out.str(), err.str()};
}

// Checks only that each string appears somewhere in the help text, including the explanation of
// status 3, not the text's layout.
TEST(Command, HelpDescribesEveryOption) {
  const Outcome result = run({"--help"});
  EXPECT_EQ(result.status, 0);
  for (const char* option :
       {"--plugin", "--extension-version", "--server", "--user", "--file", "--on-script", "-e",
        "--idle", "SECONDS[:LEVEL]", "--list", "--get-string", "ID[:CAPACITY]", "--shutdown",
        "--init", "--echo", "3 when a plug-in writes a get-string answer past its buffer"})
    EXPECT_NE(result.out.find(option), std::string::npos) << option;
}

// A failing calculation "(" prints "?" on standard output and an error line on standard error, but
// the run goes on and still ends with status 0. --user applies to calculations after it, and the
// carriage return from ¶ is printed escaped as \r.
TEST(Command, EvaluatesInOrder) {
  const Outcome result =
      run({"-e", "1+2", "-e", "\"a¶b\"", "-e", "(", "--user", "Zoe", "-e", "Get(UserName)"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "3\na\\rb\n?\nZoe\n");
  EXPECT_NE(result.err.find("error 1200"), std::string::npos) << result.err;
}

// With --echo, each action first prints a "> " line. Calculations echo their text, --idle echoes
// its seconds and level, and other options echo themselves with any value. The last check confirms
// that echoing is off by default.
TEST(Command, EchoPrintsEachActionBeforeWhatItPrints) {
  const Outcome result =
      run({"--echo", "-e", "1+2", "--idle", "0:1", "-e", "\"a¶b\"", "--get-string", "128:9",
           "--shutdown", "--init", "--list"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "> 1+2\n3\n"
            "> idle 0 s at level 1\n"
            "> \"a¶b\"\na\\rb\n"
            "> --get-string 128:9\n"
            "> --shutdown\n"
            "> --init\n"
            "> --list\n");
  EXPECT_EQ(run({"-e", "1+2"}).out, "3\n") << "printed without --echo";
}

// --file gives a file path and its comma-separated scripts; --on-script attaches a calculation to
// a script name. The -e result "00" is the two zero answers of Test_StartScript joined by &. Only
// after that result is printed do the script lines appear, each followed by its handler's output.
// Stop has no handler and an empty parameter.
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
  // std::stoi reads the leading number and ignores the newline after it.
  EXPECT_GE(std::stoi(result.out), 2) << result.out;
  EXPECT_LE(std::stoi(result.out), 3) << result.out;
}

// --server makes Test_HostType answer 3. --extension-version 40 makes the plug-in refuse to
// initialise, which ends the run with status 1 and a message on standard error.
TEST(Command, ServerAndExtensionVersionReachThePlugin) {
  EXPECT_EQ(run({"--plugin", TEST_PLUGIN_PATH, "--server", "-e", "Test_HostType()"}).out, "3\n");
  const Outcome refused = run({"--plugin", TEST_PLUGIN_PATH, "--extension-version", "40"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("refused to initialise"), std::string::npos) << refused.err;
}

// A plug-in that cannot be loaded gives status 1 with nothing on standard output. Every row of bad
// is an argument error, expected as status 2 with its message on standard error. The rows pin the
// accepted ranges: idle level 0 to 4, string id 0 to 255, and capacity 1 to 1048576 units.
// Negative numbers, NaN, empty parts and trailing characters are all refused.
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
      {{"--idle", "1:5"}, "bad idle level 1:5 (0 to 4)"},
      {{"--idle", "1:"}, "bad idle level"},
      {{"--idle", "1:-1"}, "bad idle level"},
      {{"--idle", "x:1"}, "bad idle time"},
      {{"--get-string"}, "--get-string needs a value"},
      {{"--get-string", "256"}, "bad string id 256 (0 to 255)"},
      {{"--get-string", "-1"}, "bad string id"},
      {{"--get-string", ":8"}, "bad string id"},
      {{"--get-string", "128:0"}, "bad buffer capacity 128:0 (1 to 1048576 units)"},
      {{"--get-string", "128:1048577"}, "bad buffer capacity"},
      {{"--get-string", "128:8x"}, "bad buffer capacity"},
      {{"--list", "x"}, "unknown argument x"},
  };
  for (const auto& c : bad) {
    const Outcome result = run(c.arguments);
    EXPECT_EQ(result.status, 2) << c.message;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
}

TEST(Command, TheExecutableRunsFromAShell) {
  // The executable runs through the shell with standard error merged into standard output; the bad
  // argument after a valid -e still gives status 2.
  const std::string command = std::string("'") + FMHOST_PATH + "' -e '1+2' --bogus 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  const int status = pclose(pipe);
  // pclose returns a wait status, and WEXITSTATUS extracts the exit code from it.
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_NE(output.find("unknown argument --bogus"), std::string::npos) << output;
  // The same call without the bad argument must print exactly "3\n" and exit with 0.
  pipe = popen((std::string("'") + FMHOST_PATH + "' -e '1+2'").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  output.clear();
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  EXPECT_EQ(WEXITSTATUS(pclose(pipe)), 0);
  EXPECT_EQ(output, "3\n");
}

// The fmhost executable run as a process: its exit status, standard output and standard error.
Outcome runProcess(const std::vector<std::string>& arguments) {
  // Wraps text in single quotes and replaces each embedded quote with '\'' (close, escaped quote,
  // reopen), so arguments such as "\"not reached\"" reach the program unchanged.
  auto quoted = [](const std::string& text) {
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  };
  // popen reads only standard output, so standard error is redirected to a unique temporary file.
  // mkstemp fills in the XXXXXX and creates the file; the descriptor is closed at once, and the
  // file is reopened by name after the process ends.
  char errPath[] = "/tmp/fmhost-test-stderr-XXXXXX";
  const int errFile = mkstemp(errPath);
  EXPECT_GE(errFile, 0);
  close(errFile);
  std::string command = quoted(FMHOST_PATH);
  for (const auto& argument : arguments) command.append(" ").append(quoted(argument));
  command.append(" 2>").append(quoted(errPath));
  Outcome outcome{-1, {}, {}};
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  if (!pipe) return outcome;
  char buffer[4096];
  // fread with an explicit count keeps every byte, whatever the line lengths or content.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    outcome.out.append(buffer, n);
  const int status = pclose(pipe);
  // A process that did not exit normally, for example one ended by a signal, reports -1, a status
  // no test expects.
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream err(errPath);
  outcome.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
  std::remove(errPath);
  return outcome;
}

// One registered function: its id, its name, and its minimum and maximum parameter counts, where
// -1 stands for no maximum.
struct TestFunction {
  int id;
  const char* name;
  int min;
  int max;
};

// The test plug-in's functions, as it registers them.
const TestFunction kTestFunctions[] = {
    {1, "Test_Echo", 1, 1},          {2, "Test_Concat", 1, -1},
    {3, "Test_StartScript", 2, 3},   {4, "Test_Session", 0, 0},
    {5, "Test_Evaluate", 1, 1},      {6, "Test_Reregister", 0, 0},
    {7, "Test_Log", 1, 1},           {8, "Test_EvaluateOnThread", 1, 1},
    {9, "Test_IdleCount", 0, 0},     {10, "Test_HostType", 0, 0},
    {11, "Test_Fail", 0, 0},         {12, "Test_IdleLevel", 0, 0},
    {13, "Test_IdleEvaluate", 1, 1}, {14, "Test_IdleResult", 0, 0},
    {15, "Test_StringLength", 1, 1}, {16, "Test_Latin1", 1, 1},
    {17, "Test_OwnPath", 0, 0},
};

// Builds the --list output expected while the plug-in is initialised. It has a plugin line with
// the path and 60, then one tab-separated function line per kTestFunctions entry with flags 0xFF00
// and prototype "NAME( value )". The two script steps follow, with line breaks in their
// definitions and descriptions written as \n and \r.
std::string expectedListing() {
  std::string listing = std::string("plugin\t") + TEST_PLUGIN_PATH + "\t60\n";
  for (const auto& f : kTestFunctions)
    listing += "function\tTEST\t" + std::to_string(f.id) + "\t" + f.name + "\t" +
               std::to_string(f.min) + "\t" + std::to_string(f.max) + "\t0xFF00\t" + f.name +
               "( value )\n";
  listing +=
      "step\tTEST\t201\tTest Echo\t0xFF007E\t"
      "<pluginstep> <parameter id=\"0\" type=\"calc\" label=\"value\"/> </pluginstep>\t\n"
      "step\tTEST\t207\tTest Log\t0xFF007E\t"
      "<pluginstep>\\n <parameter id=\"0\" type=\"calc\" label=\"entry\"/>\\n</pluginstep>\t"
      "Adds an entry to the log.\\rReturns the log.\n";
  return listing;
}

// After --shutdown the listing shows only the plugin line, because shutdown clears the
// registrations. --init restores them, so the final listing equals the first. Standard error must
// stay empty throughout.
TEST(CommandProcess, ListPrintsWhatTheOptionsBeforeItLeft) {
  const Outcome result = runProcess({"--plugin", TEST_PLUGIN_PATH, "--list", "--shutdown", "--list",
                                     "--init", "-e", "Test_Echo(\"back\")", "--list"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, expectedListing() + "plugin\t" + TEST_PLUGIN_PATH + "\t60\n" + "back\n" +
                            expectedListing());
  EXPECT_EQ(result.err, "");
}

// Each --get-string prints a tab-separated string line. An id without :CAPACITY uses the default
// buffer, which the status-3 cases show is 1024 units. Capacity 5 cuts the answer for 128 to
// "Test", four units plus the zero unit. Test_StringLength(8) sets answer 140 to eight characters,
// which just fit a 9-unit buffer.
TEST(CommandProcess, GetStringPrintsEachPluginsAnswer) {
  const Outcome result =
      runProcess({"--plugin", TEST_PLUGIN_PATH, "--get-string", "128", "--get-string", "130:40",
                  "--get-string", "131:12", "--get-string", "129", "-e", "Test_StringLength(8)",
                  "--get-string", "140:9", "--get-string", "128:5"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "string\tTEST\t128\tTest plug-in \U0001F600\n"
            "string\tTEST\t130\tTests a host.\\r\\nSecond line.\n"
            "string\tTEST\t131\tTEST1YnYYnn\n"
            "string\tTEST\t129\t\n"
            "8\n"
            "string\tTEST\t140\tabcdefgh\n"
            "string\tTEST\t128\tTest\n");
  EXPECT_EQ(result.err, "");
}

// Test_StringLength first sets how long answers 140 and 141 are. The request then breaks a buffer
// rule, so the run stops with status 3 and one message on standard error. The later -e never
// prints, leaving only the length echoed by the first -e. For example, eight characters plus the
// zero unit need 9 units, so 140:8 overruns.
TEST(CommandProcess, AGetStringAnswerOutsideTheRulesEndsTheRunWithStatus3) {
  const struct {
    const char* length;
    const char* request;
    const char* message;
  } cases[] = {
      {"8", "140:8", "wrote past the end of its 8-unit buffer for string 140"},
      {"1100", "140", "wrote past the end of its 1024-unit buffer for string 140"},
      {"9", "141:9",
       "did not end its text with a zero unit inside the 9-unit buffer for string 141"},
      {"2", "141:9",
       "did not end its text with a zero unit inside the 9-unit buffer for string 141"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.length) + " units for " + c.request);
    const Outcome result = runProcess({"--plugin", TEST_PLUGIN_PATH, "-e",
                                       std::string("Test_StringLength(") + c.length + ")",
                                       "--get-string", c.request, "-e", "\"not reached\""});
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.out, std::string(c.length) + "\n");
    EXPECT_EQ(result.err,
              std::string("fmhost: plug-in ") + TEST_PLUGIN_PATH + " " + c.message + "\n");
  }
}

TEST(CommandProcess, InitAgainThatThePluginRefusesEndsTheRunWithStatus1) {
  // Still initialised, the test plug-in finds its functions taken and refuses.
  const Outcome result =
      runProcess({"--plugin", TEST_PLUGIN_PATH, "--init", "-e", "\"not reached\""});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  // The refusal message includes the plug-in's own answer, here -2.
  EXPECT_EQ(result.err, std::string("fmhost: plug-in ") + TEST_PLUGIN_PATH +
                            " refused to initialise (answer -2)\n");
}

// Each --idle sets the level for its own calls, and a missing :LEVEL means 0. The closing count of
// 3 shows that each zero-second --idle made exactly one call.
TEST(Command, IdleCallsUseTheLevelGiven) {
  const Outcome result = run({"--plugin", TEST_PLUGIN_PATH, "--idle", "0:3", "-e",
                              "Test_IdleLevel()", "--idle", "0", "-e", "Test_IdleLevel()", "--idle",
                              "0:4", "-e", "Test_IdleLevel() & \" \" & Test_IdleCount()"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "3\n0\n4 3\n");
}

// Test_IdleEvaluate queues a calculation that the plug-in evaluates during its next idle call.
// That calculation starts a script, whose line and handler output appear only after the idle call.
// Test_IdleResult then reports the stored result.
TEST(Command, AScriptStartedByAnIdleTimeEvaluationRunsAfterTheIdleCall) {
  const Outcome result =
      run({"--plugin", TEST_PLUGIN_PATH, "--file", "file:/Users/demo/Sol.fmp12=Start",
           "--on-script", "Start=Get ( ScriptParameter ) & \"!\"", "-e",
           "Test_IdleEvaluate(\"Test_StartScript ( \\\"Sol\\\" ; \\\"Start\\\" ; \\\"idle\\\" )\")",
           "--idle", "0:1", "-e", "Test_IdleResult()"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "queued\n"
            "script\tSol\tStart\tidle\n"
            "on-script\tidle!\n"
            "0|0|1\n");
}

// After --shutdown, Test_Echo(2) is an unknown name: it prints "?", and standard error names the
// failing calculation. --idle still reaches the uninitialised plug-in, so after --init the last
// line is "3" joined with an idle count of 1.
TEST(Command, ShutdownAndInitRunInOrder) {
  const Outcome result =
      run({"--plugin", TEST_PLUGIN_PATH, "-e", "Test_Echo(1)", "--shutdown", "-e", "Test_Echo(2)",
           "--idle", "0", "--init", "-e", "Test_Echo(3) & Test_IdleCount()"});
  EXPECT_EQ(result.status, 0) << result.err;
  // The test plug-in counts idle calls whether initialised or not.
  EXPECT_EQ(result.out, "1\n?\n31\n");
  EXPECT_NE(result.err.find("error 1208 in Test_Echo(2)"), std::string::npos) << result.err;
}

}  // namespace
