// Start-up of the service in this process: the port it announces, the port it serves, and
// what happens when it cannot serve it.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "RecordingPluginApi.h"
#include "Sockets.h"
#include "TempDir.h"
#include "ble_engine/scripts/ScriptScheduler.h"
#include "dispatch/Clock.h"
#include "helper/HelperApp.h"
#include "log/LineSink.h"

namespace helper::testing {
namespace {

class StartupTest : public ::testing::Test {
 protected:
  // Every app shares the fixture's engine, scripts and sinks, so lines from several runs in one
  // test add up unless they are cleared.
  std::unique_ptr<HelperApp> makeApp() {
    return std::make_unique<HelperApp>(engine, scripts, out, errors);
  }

  // Runs the service with `config` until it stops by itself, with a bound on the wait.
  int runToEnd(const std::string& config) {
    auto app = makeApp();
    // run() blocks, so it runs on its own thread; after 10 s without an end, stop() is called so
    // that get() returns instead of hanging the test.
    auto status = std::async(std::launch::async, [&] { return app->run(config); });
    if (status.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "still serving";
      app->stop();
    }
    return status.get();
  }

  TempDir dir;
  logging::CaptureSink systemLog;
  ble::ScriptScheduler scripts{dispatch::systemClock(), systemLog};
  RecordingPluginApi engine;
  logging::CaptureSink out;
  logging::CaptureSink errors;
};

TEST_F(StartupTest, PortZeroServesOnAPortTheSystemPicksAndAnnouncesZero) {
  auto app = makeApp();
  // run() answers 0 once stop() ends a service that did serve.
  std::thread serving([&] { EXPECT_EQ(app->run(dir.write("config.json", R"({"port":0})")), 0); });
  const auto port = app->waitUntilServing(std::chrono::seconds(10));
  ASSERT_TRUE(port);
  EXPECT_GT(*port, 0);
  httplib::Client client("127.0.0.1", *port);
  const auto answer = client.Get("/version");
  // Stopping and joining come before the ASSERTs, because an ASSERT returns from the test and
  // destroying a joinable std::thread calls std::terminate.
  app->stop();
  serving.join();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "4.0.0.12");
  // The line announces the configured 0, while waitUntilServing gave the port actually bound.
  EXPECT_EQ(out.lines(), std::vector<std::string>{"HTTPServer: Listening on 127.0.0.1:0"});
  EXPECT_TRUE(errors.lines().empty());
}

TEST_F(StartupTest, TheConfiguredPortIsServed) {
  const int port = freeLoopbackPort();
  auto app = makeApp();
  std::thread serving(
      [&] { app->run(dir.write("config.json", R"({"port":)" + std::to_string(port) + "}")); });
  EXPECT_EQ(app->waitUntilServing(std::chrono::seconds(10)), port);
  EXPECT_TRUE(acceptsConnections(port));
  app->stop();
  serving.join();
  EXPECT_EQ(out.lines(),
            std::vector<std::string>{"HTTPServer: Listening on 127.0.0.1:" + std::to_string(port)});
}

// For each bad port, the listening line comes first and then the error line, and run() answers 1.
TEST_F(StartupTest, APortOutsideTheTcpRangeIsReportedNotWrapped) {
  // 65536 + p would reach the socket layer as p.
  const int wrapped = freeLoopbackPort();
  for (const std::string& port :
       {std::to_string(65536 + wrapped), std::string("-1"), std::string("2147483647")}) {
    out.clear();
    errors.clear();
    EXPECT_EQ(runToEnd(dir.write("config.json", R"({"port":)" + port + "}")), 1) << port;
    EXPECT_EQ(out.lines(), std::vector<std::string>{"HTTPServer: Listening on 127.0.0.1:" + port});
    EXPECT_EQ(errors.lines(),
              std::vector<std::string>{"HTTPServer: Could not listen on 127.0.0.1:" + port});
  }
  // The out-of-range 65536 + p did not end up serving p.
  EXPECT_FALSE(acceptsConnections(wrapped));
}

TEST_F(StartupTest, APortHeldByAnotherProgramIsReportedAfterTheListeningLine) {
  // Holds the port for as long as the run lasts.
  const LoopbackSocket taken(true);
  ASSERT_GT(taken.port(), 0);
  const std::string address = "127.0.0.1:" + std::to_string(taken.port());
  EXPECT_EQ(runToEnd(dir.write("config.json", R"({"port":)" + std::to_string(taken.port()) + "}")),
            1);
  EXPECT_EQ(out.lines(), std::vector<std::string>{"HTTPServer: Listening on " + address});
  EXPECT_EQ(errors.lines(), std::vector<std::string>{"HTTPServer: Could not listen on " + address});
  // A failed start never asks the engine anything.
  EXPECT_TRUE(engine.calls().empty());
}

TEST_F(StartupTest, StopEndsTheServiceWhateverPointStartUpHasReached) {
  const std::string config = dir.write("config.json", R"({"port":0})");
  // Stopped before it runs: run() returns at once without announcing anything.
  {
    auto app = makeApp();
    app->stop();
    EXPECT_EQ(app->run(config), 0);
    EXPECT_TRUE(out.lines().empty());
  }
  // Stopped while starting up, over and over: every run ends and is joined.
  for (int i = 0; i < 50; ++i) {
    auto app = makeApp();
    std::thread serving([&] { app->run(config); });
    // Even rounds stop once serving has started, odd rounds right away, so stop() lands at
    // different points of start-up; each join must return.
    if (i % 2 == 0) app->waitUntilServing(std::chrono::seconds(10));
    app->stop();
    serving.join();
  }
}

}  // namespace
}  // namespace helper::testing
