// The functions on a server host: the allow-list first, then the file exchange with the server
// helper, played here by a stand-in that answers through the exchange folder.
#include <dlfcn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "PluginSession.h"
#include "TempDir.h"

namespace halyon_testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using helper::testing::TempDir;

// Reads the whole file in binary mode, so the bytes come back as written, with any "\r\n" intact.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Lists the file names in the folder. The tests use it only to check that no request, reply or
// temporary file is left behind.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

// A stand-in for the server helper on a thread of its own: it waits (inotify) for request files
// to be written, and answers each with what `answer` gives, after the given delay, writing the
// reply whole under a temporary name and renaming it beside the request.
class FakeServerHelper {
 public:
  // The text to write as the reply, and how long to wait before writing it; a delay of zero
  // answers at once.
  struct Answer {
    std::string reply;
    std::chrono::milliseconds delay{0};
  };
  using Answering = std::function<Answer(const nlohmann::json& request)>;

  // The watch reports IN_CLOSE_WRITE, so a request is seen only once its writer has closed it. The
  // stop pipe lets the destructor wake the thread. The thread starts last because run() reads both
  // descriptors.
  FakeServerHelper(fs::path folder, Answering answering)
      : folder_(std::move(folder)), answering_(std::move(answering)) {
    inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ::inotify_add_watch(inotify_, folder_.c_str(), IN_CLOSE_WRITE);
    ::pipe(stop_);
    thread_ = std::thread([this] { run(); });
  }
  // The stop byte ends the wait in run() or in an answer's delay. The join comes before the closes
  // so the thread never polls a closed descriptor.
  ~FakeServerHelper() {
    ::write(stop_[1], "x", 1);
    thread_.join();
    ::close(inotify_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }

  // Returns a copy taken under the mutex, because the helper thread appends to these lists while a
  // test reads them.
  std::vector<std::string> requestNames() {
    const std::lock_guard lock(mutex_);
    return names_;
  }
  std::vector<nlohmann::json> requests() {
    const std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Waits on inotify and the stop pipe together, then answers each request named in a batch of
  // events, one after another on this thread.
  void run() {
    char buffer[8192];
    for (;;) {
      pollfd waits[2] = {{inotify_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      // A failed poll, such as one interrupted by a signal, is simply retried.
      if (::poll(waits, 2, -1) < 0) continue;
      // A stop is checked before the events, so it wins even when requests are still queued.
      if (waits[1].revents != 0) return;
      const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // Each event is a fixed header followed by len bytes of name, which include the name's
        // terminator and padding; the next event starts after both.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        // Events with no name, which concern the watched folder itself, give an empty name and are
        // skipped below.
        const std::string name = event->len ? event->name : "";
        // Its own replies, whole or being written, are no requests.
        if (name.empty() || name.find("_results") != std::string::npos ||
            name.rfind(".tmp-", 0) == 0) {
          continue;
        }
        answer(name);
      }
    }
  }

  void answer(const std::string& name) {
    // Parsing is told not to throw, so text that is not JSON becomes a discarded value; the
    // answering function sees it as not an object.
    const nlohmann::json request = nlohmann::json::parse(readFile(folder_ / name), nullptr, false);
    {
      // The request is recorded before the delay, so tests see it even when the helper is stopped
      // before it replies.
      const std::lock_guard lock(mutex_);
      names_.push_back(name);
      requests_.push_back(request);
    }
    const Answer reply = answering_(request);
    // The delay ends early when the helper is stopped.
    pollfd stop{stop_[0], POLLIN, 0};
    // Zero means the delay ran out. A stop byte, or a poll error, returns without writing any
    // reply.
    if (::poll(&stop, 1, static_cast<int>(reply.delay.count())) != 0) return;
    // The reply is written under a name run() ignores and then renamed within the same folder. A
    // reader therefore never finds a partly written "_results" file.
    const fs::path temporary = folder_ / (".tmp-" + name);
    std::ofstream(temporary, std::ios::binary) << reply.reply;
    fs::rename(temporary, folder_ / (name + "_results"));
  }

  fs::path folder_;
  Answering answering_;
  // Both descriptor fields stay -1 until the constructor sets them. stop_[0] is the read end that
  // is polled; stop_[1] is the write end the destructor writes to.
  int inotify_ = -1;
  int stop_[2] = {-1, -1};
  // Guards names_ and requests_, which the helper thread fills and the test thread copies.
  std::mutex mutex_;
  std::vector<std::string> names_;
  std::vector<nlohmann::json> requests_;
  std::thread thread_;
};

// Adds the error code, as a string, and the message to any extra fields. For example, reply(0, "",
// {{"remote-port","4711"}}) gives {"ErrorCode":"0","ErrorMessage":"","remote-port":"4711"}, with
// nlohmann's default sorted key order.
std::string reply(int code, const std::string& message, nlohmann::json more = nlohmann::json::object()) {
  more["ErrorCode"] = std::to_string(code);
  more["ErrorMessage"] = message;
  return more.dump();
}

// The test module on a server host, its exchange folder and allow-list in a temporary folder.
class ServerMode : public PluginSession {
 protected:
  ServerMode() : PluginSession(HALYON_TEST_FMX_PATH, fmx::kHostTypeServer) {}

  // The exchange folder is made owner-only before the session starts, so the default folder passes
  // the safety checks. After the base SetUp has loaded the module, RTLD_NOLOAD returns a handle
  // only because it is already loaded. The dlclose drops just that extra reference, and the test
  // entry then points the module at the temporary paths.
  void SetUp() override {
    fs::create_directory(exchange());
    fs::permissions(exchange(), fs::perms::owner_all);
    PluginSession::SetUp();
    void* module = ::dlopen(HALYON_TEST_FMX_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr);
    auto setPaths = reinterpret_cast<void (*)(const char*, const char*)>(
        ::dlsym(module, "HalyonTestSetServerModePaths"));
    ::dlclose(module);
    ASSERT_NE(setPaths, nullptr);
    setPaths(exchange().c_str(), allowList().c_str());
  }

  fs::path exchange() const { return temp_.path() / "exchange"; }
  // The allow-list file exists only in tests that write it.
  fs::path allowList() const { return temp_.path() / "allowed.txt"; }

  TempDir temp_;
};

// The helper answers 2.2 s late, so the call must keep waiting until the reply comes. Its error
// code, 42, becomes the function's result.
TEST_F(ServerMode, AReplyIsReadAfterSeveralTriesAndNoRequestFileStays) {
  FakeServerHelper helper(exchange(), [](const nlohmann::json&) {
    return FakeServerHelper::Answer{reply(42, "No Error"), 2200ms};
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(eval("Hyon_Connect ( \"10.1.2.3\" ; 7000 ; \"datahandler=OnData¶timeout=5\" )"),
            "42");
  // At least 2 s shows the call blocked for the delayed reply and did not return early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(lastError(), "0 No error");
  const auto requests = helper.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["type"], "connect");
  EXPECT_EQ(requests[0]["rAddr"], "10.1.2.3");
  EXPECT_EQ(requests[0]["port"], 7000);
  EXPECT_EQ(requests[0]["ct_out"], "5");
  EXPECT_EQ(requests[0]["datahandler"], "OnData");
  EXPECT_EQ(requests[0]["fileName"], "Sol");
  // Both the request file and the reply file are gone after the call.
  EXPECT_TRUE(entries(exchange()).empty());
}

TEST_F(ServerMode, EachFunctionSendsItsRequest) {
  FakeServerHelper helper(exchange(), [](const nlohmann::json& request) {
    // Text that is not JSON is answered with a reply that is not JSON either.
    if (!request.is_object()) return FakeServerHelper::Answer{"not JSON"};
    if (request["type"] == "get") return FakeServerHelper::Answer{reply(0, "", {{"remote-port", "4711"}, {"protocol", "UDP"}})};
    if (request["type"] == "stopServer") return FakeServerHelper::Answer{reply(-3, "No Error")};
    if (request["type"] == "disconnect") return FakeServerHelper::Answer{reply(-7, "Gone")};
    return FakeServerHelper::Answer{reply(3, "")};
  });
  struct Case {
    std::string calculation;
    std::string result;
    std::string error;
    std::string type;
  };
  const Case cases[] = {
      {"Hyon_Send ( \"10.1.2.3\" ; 7 ; \"\" ; \"PING\" )", "0", "0 No error", "send"},
      {"Hyon_Send ( 5 ; \"|\" ; \"PING\" )", "0", "0 No error", "send"},
      {"Hyon_Send ( \"10.1.2.3\" ; 7 ; \"protocol=udp\" ; \"PING\" )", "0", "0 No error", "send"},
      {"Hyon_Receive ( 5 )", "0", "0 No error", "receive"},
      {"Hyon_Disconnect ( 5 )", "-7", "-7 Gone", "disconnect"},
      {"Hyon_StartServer ( 7000 ; \"protocol=udp\" )", "3", "0 No error", "startServer"},
      {"Hyon_StopServer ( 3 )", "0", "0 No error", "stopServer"},
      {"Hyon_Get ( \"remote-port\" )", "4711", "0 No error", "get"},
      {"Hyon_Get ( \"protocol\" )", "UDP", "0 No error", "get"},
      {"Hyon_Set ( \"max-connections\" ; 3 ; 9 )", "0", "0 No error", "set"},
      // UTF-16 bytes are no JSON text: refused before anything is written.
      {"Hyon_Send ( \"10.1.2.3\" ; 7 ; \"protocol=udp¶encoding=utf-16\" ; \"é\" )", "?",
       "-50 Data cannot be passed to the Helper App: it is not UTF-8 text", ""},
  };
  // Counts the requests expected so far. A case with no type must leave the helper's count
  // unchanged.
  std::size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.calculation);
    EXPECT_EQ(eval(c.calculation), c.result);
    EXPECT_EQ(lastError(), c.error);
    const auto requests = helper.requests();
    if (c.type.empty()) {
      EXPECT_EQ(requests.size(), seen);
      continue;
    }
    // Stops the test if a call sent no request or more than one, since later indexes would then be
    // wrong.
    ASSERT_EQ(requests.size(), seen + 1);
    EXPECT_EQ(requests[seen]["type"], c.type);
    ++seen;
  }
  const auto requests = helper.requests();
  // Requests 1 and 2 come from the second and third cases: the send by id with "|", and the UDP
  // send.
  EXPECT_EQ(requests[1]["id"], "5");
  EXPECT_EQ(requests[1]["term"], "|");
  EXPECT_EQ(requests[2]["protocol"], "UDP");
  EXPECT_EQ(requests[2]["rawData"], "PING\r\n");
  EXPECT_TRUE(entries(exchange()).empty());
}

TEST_F(ServerMode, TheAllowListRefusesAFunction) {
  // Each line is a file name, a tab, and the allowed functions separated by "|". Sol.fmp12 may
  // call only Hyon_Version and Hyon_Get.
  std::ofstream(allowList()) << "Other.fmp12\tany\r\nSol.fmp12\tHyon_Version|Hyon_Get\r\n";
  FakeServerHelper helper(exchange(), [](const nlohmann::json&) {
    return FakeServerHelper::Answer{reply(0, "")};
  });
  EXPECT_EQ(eval("Hyon_Connect ( \"10.1.2.3\" ; 7 ; \"\" )"), "?");
  EXPECT_EQ(lastError(), "24099 Function forbidden on server by configuration.");
  EXPECT_EQ(eval("Hyon_Version ( \"short\" )"), "4.0");
  // The refused Hyon_Connect never reaches the helper, and Hyon_Version needs no request.
  EXPECT_TRUE(helper.requests().empty());
}

TEST_F(ServerMode, AMissingHelperIsReported) {
  // Without the exchange folder the call reports that the helper is not installed, and no helper
  // is started.
  fs::remove(exchange());
  EXPECT_EQ(eval("Hyon_StartServer ( 7000 ; \"\" )"), "?");
  EXPECT_EQ(lastError(), "-1 Helper App is not installed!");
}

TEST_F(ServerMode, AnUnsafeExchangeFolderIsRefusedWithWhatIsWrongWithIt) {
  const fs::path real = temp_.path() / "real";
  fs::create_directory(real);
  const std::string folder = exchange().string();
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string error;
  };
  const Case cases[] = {
      {"a link to a folder", [&] { fs::create_directory_symlink(real, exchange()); },
       "-1 Helper App exchange folder is a symbolic link: " + folder},
      {"a file", [&] { std::ofstream(exchange()) << "x"; },
       "-1 Helper App exchange folder is not a directory: " + folder},
      {"a folder every user may write to",
       [&] {
         fs::create_directory(exchange());
         // All permission bits, without the sticky bit.
         fs::permissions(exchange(), fs::perms::all);
       },
       "-1 Helper App exchange folder is writable by every user and not sticky: " + folder},
  };
  // Each case rebuilds the exchange path as another unsafe kind. The refusal must come before any
  // wait for a reply, which the 1 s bound checks.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(exchange());
    c.make();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(eval("Hyon_Connect ( \"10.1.2.3\" ; 7000 ; \"\" )"), "?");
    EXPECT_EQ(lastError(), c.error);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "it waited for a reply";
  }
  // Nothing was written through the symbolic link into its target.
  EXPECT_TRUE(entries(real).empty());
}

// The server helper's installer may make the folder under an account of its own.
TEST_F(ServerMode, AnExchangeFolderOfAnotherUserIsUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  // The folder goes to another uid and group, and its group keeps full rights.
  ASSERT_EQ(::chown(exchange().c_str(), 65534, 65534), 0);
  fs::permissions(exchange(), fs::perms::owner_all | fs::perms::group_all);
  FakeServerHelper helper(exchange(), [](const nlohmann::json&) {
    return FakeServerHelper::Answer{reply(42, "No Error")};
  });
  EXPECT_EQ(eval("Hyon_Connect ( \"10.1.2.3\" ; 7000 ; \"\" )"), "42");
  EXPECT_EQ(lastError(), "0 No error");
  EXPECT_EQ(helper.requests().size(), 1u);
  EXPECT_TRUE(entries(exchange()).empty());
}

// Sessions in several processes at once never share a request file: each child process loads
// the plug-in on a server host and connects with its own port, which the helper answers as
// the connection id.
TEST(ServerModeProcesses, ConcurrentRequestsNeverShareAFile) {
  TempDir temp;
  const fs::path exchange = temp.path() / "exchange";
  fs::create_directory(exchange);
  fs::permissions(exchange, fs::perms::owner_all);
  constexpr int kChildren = 6;
  constexpr int kCallsEach = 5;
  // The children block on the read end until the parent closes the write end; end of file (read
  // returning 0) is the start signal.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  for (int child = 0; child < kChildren; ++child) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(go[1]);
      char start;
      // The child closes its own copy of the write end first, or end of file would never come. Any
      // byte read instead exits with code 10.
      if (::read(go[0], &start, 1) != 0) _exit(10);
      fmhost::Host host(fmhost::HostConfig{60, fmx::kHostTypeServer, "Demo"});
      host.openFile("file:/Users/demo/Sol.fmp12", {});
      std::string error;
      fmhost::PluginModule* plugin = host.load(HALYON_TEST_FMX_PATH, error);
      if (!plugin || !fmhost::Host::initSucceeded(host.init(*plugin))) _exit(11);
      void* module = ::dlopen(HALYON_TEST_FMX_PATH, RTLD_NOW | RTLD_NOLOAD);
      auto setPaths = reinterpret_cast<void (*)(const char*, const char*)>(
          ::dlsym(module, "HalyonTestSetServerModePaths"));
      setPaths(exchange.c_str(), (temp.path() / "none.txt").c_str());
      for (int call = 0; call < kCallsEach; ++call) {
        // The ports are unique across children while kCallsEach stays under 100; child 2, call 3
        // gives 1203. The helper echoes the port as the error code, so the result must equal it.
        const int port = 1000 + child * 100 + call;
        const std::string calculation =
            "Hyon_Connect ( \"10.1.2.3\" ; " + std::to_string(port) + " ; \"\" )";
        // Exit codes 10, 11 and 12 show in the parent's failure message which step failed.
        if (host.evaluate(calculation).text() != std::to_string(port)) _exit(12);
      }
      // _exit skips atexit handlers and static destructors inherited from the parent test process.
      _exit(0);
    }
    children.push_back(pid);
  }
  ::close(go[0]);
  {
    // The helper is made before go[1] is closed, so its watch exists before any child can write a
    // request.
    FakeServerHelper helper(exchange, [](const nlohmann::json& request) {
      const bool isConnect = request.is_object() && request.value("type", "") == "connect";
      return FakeServerHelper::Answer{reply(isConnect ? request["port"].get<int>() : -1, "")};
    });
    ::close(go[1]);  // every child starts at once
    for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    }
    const auto names = helper.requestNames();
    EXPECT_EQ(names.size(), static_cast<std::size_t>(kChildren * kCallsEach));
    // A set no smaller than the list means no request file name was used twice.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  }
  // After the helper's destructor has joined its thread, no file may remain in the folder.
  EXPECT_TRUE(entries(exchange).empty());
}

}  // namespace
}  // namespace halyon_testing
