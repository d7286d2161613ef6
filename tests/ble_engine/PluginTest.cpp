/*
 * Tests the last error, a code and message pair, that a plug-in on a test engine keeps: its start
 * value, how a missing message is filled from the code, that operations replace it while defaults
 * leave it alone, how file names are recorded, and that perform gives every concurrent caller the
 * outcome of its own operation.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "TestEngine.h"

using ble::Outcome;
using ble::testing::TestEngine;

namespace {

// Code and message are read in two calls, so this helper suits single-caller tests only; the
// concurrent test reads both through perform instead.
Outcome lastOf(ble::Plugin& plugin) {
  return Outcome{plugin.getLastError(), plugin.getLastErrorMessage()};
}

TEST(Plugin, StartsWithNoErrorAndReadingChangesNothing) {
  TestEngine engine;
  EXPECT_EQ(lastOf(engine.plugin), (Outcome{0, "No error"}));
  // A missing message is filled from the code's table text, so -14 becomes "No data"; reading it
  // twice shows that reading changes nothing.
  engine.plugin.setLastError(-14, std::nullopt);
  EXPECT_EQ(lastOf(engine.plugin), (Outcome{-14, "No data"}));
  EXPECT_EQ(lastOf(engine.plugin), (Outcome{-14, "No data"}));
}

TEST(Plugin, SetLastErrorKeepsGivenMessagesEvenEmptyOnes) {
  TestEngine engine;
  // An empty string counts as a given message and is kept, unlike nullopt, which takes the table
  // text.
  engine.plugin.setLastError(-14, std::string());
  EXPECT_EQ(lastOf(engine.plugin), (Outcome{-14, ""}));
  engine.plugin.setLastError(-300, std::nullopt);
  EXPECT_EQ(lastOf(engine.plugin), (Outcome{-300, "Unknown error"}));
  engine.plugin.setLastError(-300, "Helper App received bad request");
  EXPECT_EQ(lastOf(engine.plugin), (Outcome{-300, "Helper App received bad request"}));
}

TEST(Plugin, EveryOperationStartsFromNoError) {
  TestEngine engine;
  engine.plugin.setLastError(-30, std::nullopt);
  // A role that fails leaves its own outcome, never the one before it.
  const std::string value = engine.plugin.getLocalChar("180D", "2A37", "hex");
  EXPECT_EQ(value, "?");
  EXPECT_NE(engine.plugin.getLastError(), -30);
}

TEST(Plugin, HelperPortIsNotAvailableOnTheEngine) {
  TestEngine engine;
  // Setting the port fails with -4; reading it back answers -1 and sets the same error again after
  // it was cleared.
  engine.plugin.setHelperPort(24026);
  EXPECT_EQ(lastOf(engine.plugin), (Outcome{-4, "helper is not available on this platform"}));
  engine.plugin.setLastError(0, std::nullopt);
  EXPECT_EQ(engine.plugin.getHelperPort(), -1);
  EXPECT_EQ(lastOf(engine.plugin), (Outcome{-4, "helper is not available on this platform"}));
}

TEST(Plugin, DefaultsChangeWithoutTouchingTheLastError) {
  TestEngine engine;
  engine.plugin.setLastError(-12, std::nullopt);
  EXPECT_EQ(engine.plugin.defaultTimeout(), 3.0);
  EXPECT_EQ(engine.plugin.defaultFormat(), "UTF-8");
  // Neither format nor timeout is validated, and none of these calls touches the stored -12.
  engine.plugin.setDefaultFormat("xyz");  // not checked here
  engine.plugin.setDefaultTimeout(-1.0);
  EXPECT_EQ(engine.plugin.defaultFormat(), "xyz");
  EXPECT_EQ(engine.plugin.defaultTimeout(), -1.0);
  EXPECT_EQ(engine.plugin.getLastError(), -12);
}

TEST(Plugin, OperationsWithAFileNameRecordIt) {
  TestEngine engine;
  EXPECT_EQ(engine.plugin.currentFileName(), "");
  engine.plugin.startScan("", "Sol");
  EXPECT_EQ(engine.plugin.currentFileName(), "Sol");
  engine.plugin.connect("X", "", 1.0, "Other");
  EXPECT_EQ(engine.plugin.currentFileName(), "Other");
  engine.plugin.subscribe("X", "S", "C", "Script", "hex", 1.0, "Third");
  EXPECT_EQ(engine.plugin.currentFileName(), "Third");
  engine.plugin.set("localprofile", "[]", "Fourth");
  EXPECT_EQ(engine.plugin.currentFileName(), "Fourth");
  // Operations without a file name leave it alone; an empty name is stored as given.
  engine.plugin.stopScan();
  engine.plugin.read("X", "S", "C", "hex", 0.0);
  engine.plugin.setForDevice("authorization", "X", "1");
  EXPECT_EQ(engine.plugin.currentFileName(), "Fourth");
  engine.plugin.startScan("", "");
  EXPECT_EQ(engine.plugin.currentFileName(), "");
}

TEST(Plugin, ConcurrentCallersEachGetTheirOwnOutcome) {
  TestEngine engine;
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  std::vector<std::thread> callers;
  callers.reserve(kThreads);
  std::vector<int> mismatches(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // Each thread uses its own code -1000 - t and its own text, so an outcome that belongs to
    // another thread counts as a mismatch; the rounds rotate through three operations.
    callers.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const std::int64_t code = -1000 - t;
        const std::string text = "caller " + std::to_string(t);
        Outcome outcome;
        if (i % 3 == 0) {
          outcome = engine.plugin.perform([](ble::PluginApi& api) { api.getHelperPort(); });
          if (outcome != Outcome{-4, "helper is not available on this platform"}) ++mismatches[t];
        } else if (i % 3 == 1) {
          outcome = engine.plugin.perform([](ble::PluginApi& api) { api.stopScan(); });
          // Scans start and stop all the time here: either outcome of a stop is fine,
          // another caller's outcome is not.
          if (outcome != Outcome{0, "No error"} && outcome != Outcome{-31, "Not scanning"}) {
            ++mismatches[t];
          }
        } else {
          outcome =
              engine.plugin.perform([&](ble::PluginApi& api) { api.setLastError(code, text); });
          if (outcome != Outcome{code, text}) ++mismatches[t];
        }
        // The name is checked only for its prefix, since another thread may store its own name in
        // between; a name that mixes two writes could lose that prefix.
        engine.plugin.startScan("", text);  // file names race too; they must stay whole
        const std::string name = engine.plugin.currentFileName();
        if (name.rfind("caller ", 0) != 0) ++mismatches[t];
      }
    });
  }
  for (auto& c : callers) c.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "caller " << t;
}

TEST(Plugin, PerformWithoutAnOperationReadsTheSharedPair) {
  TestEngine engine;
  engine.plugin.setLastError(-31, std::nullopt);
  // An empty operation returns the pair as it stands, -31 with its table text, rather than a
  // no-error outcome.
  const Outcome outcome = engine.plugin.perform([](ble::PluginApi&) {});
  EXPECT_EQ(outcome, (Outcome{-31, "Not scanning"}));
}

}  // namespace
