// The built program as the user's system starts it: a process of its own, reading its port
// from its configuration file and announcing itself on standard output.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Sockets.h"

extern char** environ;

namespace helper::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The lines a pipe delivers, read with a deadline.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  ~LineReader() { ::close(fd_); }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next whole line, or nothing at the end of the stream or at the deadline.
  std::optional<std::string> next(Clock::time_point deadline) {
    for (;;) {
      const auto end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      if (closed_) return std::nullopt;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) {
        closed_ = true;
      } else {
        buffer_.append(chunk, static_cast<std::size_t>(n));
      }
    }
  }

  // Every line up to `wanted` (included), or all lines up to the deadline or the end.
  std::vector<std::string> until(const std::string& wanted, Clock::time_point deadline) {
    std::vector<std::string> lines;
    while (auto line = next(deadline)) {
      lines.push_back(*line);
      if (*line == wanted) break;
    }
    return lines;
  }

 private:
  int fd_;
  std::string buffer_;
  bool closed_ = false;
};

// The helper program started with its standard output and error on pipes; killed and
// reaped if the test has not ended it.
class HelperProcess {
 public:
  HelperProcess() {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    char* argv[] = {const_cast<char*>(HELPER_PROGRAM), nullptr};
    if (::posix_spawn(&pid_, HELPER_PROGRAM, &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_.emplace(out[0]);
    err_.emplace(err[0]);
  }
  ~HelperProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  bool started() const { return pid_ > 0; }
  LineReader& out() { return *out_; }
  LineReader& err() { return *err_; }

  // Ends the process by its id; answers its wait status.
  int terminate() {
    ::kill(pid_, SIGTERM);
    return reap();
  }
  // Waits for the process to end by itself (its output has ended); answers its wait status.
  int reap() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  std::optional<LineReader> out_, err_;
};

// The configuration file that the test build of the program reads; the folder is this
// test's own and goes when the test ends.
class ConfigFile {
 public:
  explicit ConfigFile(const std::string& content) {
    std::filesystem::create_directories(folder());
    std::ofstream(HELPER_CONFIG_PATH, std::ios::trunc) << content;
  }
  ~ConfigFile() {
    std::error_code ignored;
    std::filesystem::remove_all(folder(), ignored);
  }

 private:
  static std::filesystem::path folder() {
    return std::filesystem::path(HELPER_CONFIG_PATH).parent_path();
  }
};

// The program announces its port just before it binds it; the socket appears a moment later.
std::optional<httplib::Result> getVersionWithin(int port, Clock::time_point deadline) {
  while (Clock::now() < deadline) {
    if (acceptsConnections(port)) {
      httplib::Client client("127.0.0.1", port);
      return client.Get("/version");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

const char* const kBanner = "Initializing HBLE Helper App (version 4.0.0.12)";

TEST(ProcessTest, TheProgramAnnouncesItselfServesItsPortAndEndsByItsId) {
  const int port = freeLoopbackPort();
  ASSERT_GT(port, 0);
  const ConfigFile config(R"({"port": )" + std::to_string(port) + "}");
  HelperProcess helper;
  ASSERT_TRUE(helper.started());
  const auto deadline = Clock::now() + std::chrono::seconds(30);

  const std::string listening = "HTTPServer: Listening on 127.0.0.1:" + std::to_string(port);
  const auto lines = helper.out().until(listening, deadline);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), kBanner);
  ASSERT_EQ(lines.back(), listening);
  // Between the banner and the announcement only the engine speaks: its roles start first.
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].rfind("CentralDelegate: ", 0) == 0 ||
                lines[i].rfind("PeripheralDelegate: ", 0) == 0)
        << lines[i];
  }
  EXPECT_THAT(lines, ::testing::Contains("CentralDelegate: Starting Bluetooth"));
  EXPECT_THAT(lines, ::testing::Contains("PeripheralDelegate: Starting Bluetooth"));

  const auto version = getVersionWithin(port, deadline);
  ASSERT_TRUE(version && *version);
  EXPECT_EQ((*version)->status, 200);
  EXPECT_EQ((*version)->body, "4.0.0.12");

  httplib::Client client("localhost", port);
  const auto set = client.Post("/setLastError", R"({"code":7,"message":"x"})", "application/json");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->status, 200);
  EXPECT_EQ(set->body, R"({"lastError":7,"lastErrorMessage":"x","result":"0"})");
  // The engine may still report its power state; the request's own line is what counts here.
  EXPECT_THAT(helper.out().until("HTTPServer: Request OK", deadline),
              ::testing::Contains("HTTPServer: Request OK"));

  const int status = helper.terminate();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

TEST(ProcessTest, APortThatCannotBeServedEndsTheProgramWithStatus1) {
  const ConfigFile config(R"({"port": 70000})");
  HelperProcess helper;
  ASSERT_TRUE(helper.started());
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  const auto lines = helper.out().until("", deadline);  // to the end of the output
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), kBanner);
  // The engine's lines on Bluetooth state may still follow the announcement.
  const auto listening =
      std::find(lines.begin(), lines.end(), "HTTPServer: Listening on 127.0.0.1:70000");
  ASSERT_NE(listening, lines.end());
  for (auto after = listening + 1; after != lines.end(); ++after) {
    EXPECT_TRUE(after->rfind("CentralDelegate: ", 0) == 0 ||
                after->rfind("PeripheralDelegate: ", 0) == 0)
        << *after;
  }
  EXPECT_EQ(helper.err().until("", deadline),
            std::vector<std::string>{"HTTPServer: Could not listen on 127.0.0.1:70000"});
  const int status = helper.reap();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
}

TEST(ProcessTest, ASecondHelperOnAPortTheFirstServesEndsWithStatus1) {
  const int port = freeLoopbackPort();
  ASSERT_GT(port, 0);
  const ConfigFile config(R"({"port": )" + std::to_string(port) + "}");
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  HelperProcess first;
  ASSERT_TRUE(first.started());
  const auto version = getVersionWithin(port, deadline);
  ASSERT_TRUE(version && *version) << "the first helper does not serve";

  HelperProcess second;
  ASSERT_TRUE(second.started());
  const std::string address = "127.0.0.1:" + std::to_string(port);
  EXPECT_THAT(second.out().until("", deadline),
              ::testing::Contains("HTTPServer: Listening on " + address));
  EXPECT_EQ(second.err().until("", deadline),
            std::vector<std::string>{"HTTPServer: Could not listen on " + address});
  const int status = second.reap();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;

  // The first one still answers every request.
  for (int i = 0; i < 20; ++i) {
    httplib::Client client("127.0.0.1", port);
    const auto answer = client.Get("/version");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "4.0.0.12");
  }
  const int firstStatus = first.terminate();
  EXPECT_TRUE(WIFSIGNALED(firstStatus) && WTERMSIG(firstStatus) == SIGTERM) << firstStatus;
}

}  // namespace
}  // namespace helper::testing
