// Halyon.fmx in the fmhost command, a process of its own: what a person who tries the plug-in
// from a shell sees, down to the exit status once the host has let the plug-in go.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PluginSession.h"
#include "TempDir.h"
#include "support/Loopback.h"
#include "support/TestCertificates.h"

extern char** environ;

namespace halyon_testing {
namespace {

using helper::testing::TempDir;

struct CommandRun {
  int status = -1;
  std::string out;
  std::string err;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs fmhost with the arguments, its output kept in files, with leak detection on whatever the
// caller's sanitizer options say.
CommandRun runFmhost(const std::vector<std::string>& arguments) {
  TempDir temp;
  const std::string out = (temp.path() / "out").string();
  const std::string err = (temp.path() / "err").string();
  std::vector<std::string> words = {FMHOST_COMMAND};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  std::vector<std::string> variables;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (std::string(*variable).rfind("ASAN_OPTIONS=", 0) != 0) variables.emplace_back(*variable);
  }
  const char* asan = std::getenv("ASAN_OPTIONS");
  variables.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=1");
  std::vector<char*> envp;
  envp.reserve(variables.size() + 1);
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT, 0600);
  pid_t pid = -1;
  const int spawned =
      ::posix_spawn(&pid, FMHOST_COMMAND, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  CommandRun run;
  if (spawned != 0 || ::waitpid(pid, &run.status, 0) != pid) return run;
  run.out = readFile(out);
  run.err = readFile(err);
  return run;
}

// The README's session over TLS: a server with a data handler that echoes each line, a client
// connection (id 3: the server's end of it, 2, is accepted before the client's handshake ends),
// a line and its echo. The host unloads the plug-in at exit; what the plug-in keeps
// for the life of the process (a C locale, its TLS socket method) must still be reachable then.
TEST(FmhostCommand, ATlsSessionEndsWithStatusZero) {
  const TestPki& pki = testPki();
  const std::string port = std::to_string(unusedPort());
  const std::string serverOptions =
      "datahandler=OnLine¶sslversion=tls¶sslcertificate=" + pki.server.certificate +
      "¶sslkey=" + pki.server.key;
  const std::string clientOptions = "sslversion=tls¶sslauthority=" + pki.authority.certificate;
  // clang-format off
  const CommandRun run = runFmhost({
      "--plugin", HALYON_FMX_PATH,
      "--file", "file:/Users/demo/Chat.fmp12=OnLine",
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one argument, split over two lines
      "--on-script", "OnLine=Hyon_Send ( Get ( ScriptParameter ) ; \"echo: \" & "
                     "Hyon_Receive ( Get ( ScriptParameter ) ; 0 ) )",
      "-e", "Hyon_StartServer ( " + port + " ; " + quoted(serverOptions) + " )",
      "-e", "Hyon_Connect ( \"127.0.0.1\" ; " + port + " ; " + quoted(clientOptions) + " )",
      "-e", "Hyon_Send ( 3 ; \"hello\" )", "--idle", "1",
      "-e", "Hyon_Receive ( 3 ; 5 )", "-e", "Hyon_Receive ( 3 ; 5 )",
      "-e", "Hyon_Disconnect ( 3 )", "-e", "Hyon_StopServer ( 1 )",
  });
  // clang-format on
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
      << "status " << run.status << "\n"
      << run.err;
  EXPECT_EQ(run.err.find("LeakSanitizer"), std::string::npos) << run.err;
  EXPECT_EQ(run.out,
            "1\n3\n7\n"
            "script\tChat\tOnLine\t2\n"
            "on-script\t13\n"
            "Welcome to Halyon\n"
            "echo: hello\n"
            "0\n0\n");
}

}  // namespace
}  // namespace halyon_testing
