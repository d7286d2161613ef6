/*
 * Checks that the host refuses fmx calls made away from its own thread, returns kErrorWrongThread
 * for them and reports each one to the installed violation handler. The last test checks that
 * without a handler the host aborts instead. The violations vector counts the reports, so each
 * test checks its size after every step.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "fmhost/Errors.h"
#include "fmhost/Host.h"

namespace {

TEST(HostThread, CallsFromOtherThreadsAreRefusedAndReported) {
  fmhost::Host host;
  std::vector<std::string> violations;
  host.setThreadViolationHandler(
      [&](const std::string& message) { violations.push_back(message); });
  std::string error;
  fmhost::PluginModule* plugin = host.load(TEST_PLUGIN_PATH, error);
  ASSERT_NE(plugin, nullptr) << error;
  ASSERT_EQ(host.init(*plugin), 60);

  // Test_EvaluateOnThread returns the code from the other thread's Evaluate as a number, so its
  // text is the decimal form of the error.
  EXPECT_EQ(host.evaluate("Test_EvaluateOnThread(\"1+1\")").text(),
            std::to_string(fmhost::kErrorWrongThread));
  ASSERT_EQ(violations.size(), 1u);
  EXPECT_NE(violations[0].find("ExprEnv::Evaluate was called from a thread other than the host's"),
            std::string::npos);

  fmx::ErrorCode registration = 0;
  // Registering from another thread is refused and counted as the second violation, and the
  // function never reaches the registry.
  std::thread other([&] {
    fmx::Text name;
    name.Assign("Late");
    registration = fmx::ExprEnv::RegisterExternalFunction(fmx::QuadChar('T', 'E', 'S', 'T'), 99,
                                                          name, name, 0, 0, 0, nullptr);
  });
  other.join();
  EXPECT_EQ(registration, fmhost::kErrorWrongThread);
  EXPECT_EQ(violations.size(), 2u);
  EXPECT_FALSE(host.registry().findFunction("Late"));
}

TEST(HostThread, AnEnvironmentMadeOnAnotherThreadIsRefused) {
  fmhost::Host host;
  std::vector<std::string> violations;
  host.setThreadViolationHandler(
      [&](const std::string& message) { violations.push_back(message); });
  fmx::ErrorCode evaluation = 0;
  std::thread other([&] {
    fmx::ExprEnvUniquePtr env;
    fmx::Text calculation;
    calculation.Assign("1+1");
    fmx::Data result;
    evaluation = env->Evaluate(calculation, result);
  });
  other.join();
  EXPECT_EQ(evaluation, fmhost::kErrorWrongThread);
  // Making the environment and evaluating with it are each reported, which gives two violations.
  ASSERT_EQ(violations.size(), 2u);
  EXPECT_NE(violations[0].find("the ExprEnv constructor was called from a thread other"),
            std::string::npos)
      << violations[0];
  EXPECT_NE(violations[1].find("ExprEnv::Evaluate was called"), std::string::npos);

  // On the host's thread the same environment evaluates.
  fmx::ExprEnvUniquePtr env;
  fmx::Text calculation;
  calculation.Assign("1+1");
  fmx::Data result;
  EXPECT_EQ(env->Evaluate(calculation, result), 0);
  EXPECT_EQ(fmhost::textOf(result.GetAsText()), "2");
  EXPECT_EQ(env->SessionID(), fmhost::Host::kDefaultSession);
  // Evaluating on the host's thread adds no report.
  EXPECT_EQ(violations.size(), 2u);
}

TEST(HostThreadDeathTest, WithoutAHandlerTheHostAborts) {
  // The threadsafe style runs the statement in a freshly started process, which suits a statement
  // that starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        fmhost::Host host;
        std::string error;
        fmhost::PluginModule* plugin = host.load(TEST_PLUGIN_PATH, error);
        host.init(*plugin);
        host.evaluate("Test_EvaluateOnThread(\"1\")");
      },
      "called from a thread other than the host's thread");
}

}  // namespace
