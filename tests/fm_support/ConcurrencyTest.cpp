/*
 * Runs claims and last errors from several threads at once. For each of 50 paths, eight threads
 * try to claim it at the same moment; exactly one may win, and a fresh claim after all threads
 * have ended must succeed. Then eight threads, each with its own session, set and read back their
 * own error codes and messages 500 times, and every read must match what that thread set.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "TestText.h"
#include "fm_support/GetFileSecurely.h"
#include "fm_support/LastError.h"

namespace fm_support {
namespace {

TEST(Claims, OfSimultaneousClaimsExactlyOneWins) {
  constexpr int kThreads = 8;
  for (int round = 0; round < 50; ++round) {
    const std::string path = "/claimed/" + std::to_string(round);
    std::atomic<int> winners{0};
    // The barrier is used twice per thread: once so every claim is tried together, once so the
    // winner keeps its claim until all have tried.
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        GetFileSecurely claim;
        start.arrive_and_wait();
        if (claim(path)) ++winners;
        start.arrive_and_wait();  // hold the claim until every thread has tried
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(winners.load(), 1) << path;
    // The winner's claim object ended with its thread, so the path must be free again.
    GetFileSecurely after;
    EXPECT_TRUE(after(path)) << "released when its owner ended";
  }
}

TEST(LastError, ConcurrentSessionsKeepTheirOwnErrors) {
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  std::atomic<int> mismatches{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &mismatches] {
      // Each thread gets its own session number, 9000 to 9007, whose errors must stay apart.
      const fm_support_testing::SessionEnv env(9000 + t);
      for (int i = 1; i <= 500; ++i) {  // code 0 would store "No error"
        fmx::Data result;
        // The code for thread 2, round 5 is -2005; all codes lie between -1 and -7500, inside the
        // int16 range, and none repeats across threads.
        setLastError(static_cast<std::int16_t>(-(t * 1000 + i)), "thread " + std::to_string(t),
                     result, env, true, true);
        fmx::Data code, message;
        getLastErrorCode(env, code);
        getLastErrorMessage(env, message);
        if (fm_support_testing::utf8(code.GetAsText()) != std::to_string(-(t * 1000 + i)) ||
            fm_support_testing::utf8(message.GetAsText()) != "thread " + std::to_string(t))
          ++mismatches;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace fm_support
