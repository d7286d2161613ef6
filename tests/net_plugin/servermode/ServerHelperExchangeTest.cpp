/*
 * Tests ServerHelperExchange, which passes a JSON request to a separate helper program through
 * files in an exchange folder. It writes the request under a unique name, waits through an
 * injected Wait callback between tries, reads the reply file named after the request with
 * "_results" added, parses its string ErrorCode and ErrorMessage, and removes both files.
 * FakeServerHelper answers in place of the helper on a thread of its own. Each call of its Wait
 * blocks until the helper has scanned the folder once, so the number of tries before a reply is
 * exact rather than timing-dependent. The tests cover wait counts, strict parsing of replies,
 * refusal of unsuitable folders, payloads that are not UTF-8, concurrent sessions and the form of
 * request names.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "net_plugin/servermode/ServerHelperExchange.h"
#include "net_plugin/servermode/ServerModePaths.h"

namespace halyon {
namespace {

namespace fs = std::filesystem;
using helper::testing::TempDir;
using namespace std::chrono_literals;

// Compared verbatim with the messages the exchange gives.
constexpr const char* kNotInstalled = "Helper App is not installed";
constexpr const char* kNotResponding = "Helper App is not responding";
constexpr const char* kInvalidReply = "Helper App returned invalid response";

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Lists hidden names too, so a temporary reply file that was left behind counts as something left
// in the folder.
std::vector<std::string> folderEntries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// A stand-in for the server helper, on a thread of its own. Time passes for it in ticks: the
// exchange's wait between two tries is one tick (a second in production), done before the wait
// returns. On every tick it reads the request files that have appeared and, once a request has
// waited the ticks its answer asks for (0 or 1: the first tick), writes the reply beside it as the
// helper must: whole, under a temporary name, then renamed.
class FakeServerHelper {
 public:
  struct Answer {
    std::string replyText;
    // The count of ticks a request must have waited before its reply is written; a new request has
    // already waited one tick, so 0 and 1 both answer on its first tick.
    int afterTicks = 0;
  };
  // The answer to a request, by its text; nothing for no answer at all.
  using Answering = std::function<std::optional<Answer>(const std::string& request)>;

  struct SeenRequest {
    std::string name;
    std::string text;
    // The permission bits of the request file as lstat saw them, masked with 07777, so the
    // file-type bits are dropped.
    mode_t mode = 0;
  };

  // thread_ is the last member declared, so every other member exists before run() starts on the
  // new thread.
  FakeServerHelper(fs::path folder, Answering answering)
      : folder_(std::move(folder)), answering_(std::move(answering)), thread_([this] { run(); }) {}
  ~FakeServerHelper() {
    {
      const std::lock_guard lock(lock_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // The exchange's wait: one tick, over when the helper has looked at the folder.
  ServerHelperExchange::Wait wait() {
    // Each wait takes a ticket one past all earlier asks, wakes the helper and blocks until a
    // finished tick covers the ticket. For example, if tickets 1 to 5 are pending when a tick
    // starts, that one tick releases all five waiters.
    return [this](std::chrono::milliseconds interval) {
      std::unique_lock lock(lock_);
      waits_.push_back(interval);
      const std::uint64_t ticket = ++ticksAsked_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return ticksDone_ >= ticket; });
    };
  }

  std::vector<std::chrono::milliseconds> waits() const {
    const std::lock_guard lock(lock_);
    return waits_;
  }
  std::vector<SeenRequest> seen() const {
    const std::lock_guard lock(lock_);
    return seen_;
  }

 private:
  struct Pending {
    std::optional<Answer> answer;
    int ticks = 0;
    bool answered = false;
  };

  void run() {
    std::unique_lock lock(lock_);
    for (;;) {
      changed_.wait(lock, [&] { return stopping_ || ticksAsked_ > ticksDone_; });
      if (stopping_) return;
      // The count is taken before unlocking, so a wait that asks during this tick gets a higher
      // ticket and waits for the next tick.
      const std::uint64_t asked = ticksAsked_;
      lock.unlock();
      // tick runs without the lock, so waits can register meanwhile, and tick can take the lock
      // itself to record what it saw.
      tick();
      lock.lock();
      ticksDone_ = asked;
      changed_.notify_all();
    }
  }

  void tick() {
    for (const auto& entry : fs::directory_iterator(folder_)) {
      const std::string name = entry.path().filename().string();
      // Skips replies and the hidden temporary files, whether written by this helper or by
      // another, so only request files are read.
      if (name.ends_with("_results") || name.starts_with(".")) continue;
      auto pending = pending_.find(name);
      if (pending == pending_.end()) {
        const std::string text = readFile(entry.path());
        // Another session may have created its request and not yet written it; it is whole by
        // the tick that its own first wait asks for.
        if (!nlohmann::json::accept(text)) continue;
        struct stat info {};
        ::lstat(entry.path().c_str(), &info);
        {
          const std::lock_guard lock(lock_);
          seen_.push_back({name, text, static_cast<mode_t>(info.st_mode & 07777)});
        }
        // First seen on the tick that ends the exchange's first wait.
        pending = pending_.emplace(name, Pending{answering_(text), 1, false}).first;
      } else {
        ++pending->second.ticks;
      }
      Pending& p = pending->second;
      // A reply is written at most once, and never when the answer is nullopt.
      if (p.answered || !p.answer || p.ticks < p.answer->afterTicks) continue;
      const fs::path temporary = folder_ / ("." + name + ".writing");
      std::ofstream(temporary, std::ios::binary) << p.answer->replyText;
      // The reply is written in full under a hidden name, then renamed, so the exchange cannot
      // read a part-written reply.
      fs::rename(temporary, folder_ / (name + "_results"));
      p.answered = true;
    }
  }

  const fs::path folder_;
  const Answering answering_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::uint64_t ticksAsked_ = 0;
  std::uint64_t ticksDone_ = 0;
  std::vector<std::chrono::milliseconds> waits_;
  std::vector<SeenRequest> seen_;
  // The helper thread's own.
  std::map<std::string, Pending> pending_;
  std::thread thread_;
};

// Builds a reply in the accepted form, in which both members are JSON strings.
std::string reply(const std::string& code, const std::string& message) {
  return nlohmann::json{{"ErrorCode", code}, {"ErrorMessage", message}}.dump();
}

struct Exchanged {
  // The reply as JSON text: "null" for none.
  std::string reply;
  int code = 0;
  std::string message;
};

// Dumps the returned JSON, so "null" means the exchange gave no reply.
Exchanged exchange(const ServerHelperExchange& exchanger, const nlohmann::json& request) {
  Exchanged e;
  e.reply = exchanger.getResponseFromHelper(request, e.code, e.message).dump();
  return e;
}

TEST(ServerHelperExchange, AReplyWrittenAfterThreeSecondsIsReadOnTheFourthTry) {
  TempDir folder;
  FakeServerHelper helper(folder.path(), [](const std::string&) {
    return FakeServerHelper::Answer{
        R"({"ErrorCode":"7","ErrorMessage":"No Error","remote-port":"5001"})", 3};
  });
  const ServerHelperExchange exchanger(folder.path().string(), helper.wait());
  const nlohmann::json request = {{"type", "get"}, {"what", "remote-port"}};

  // The reply is written on tick 3, so tries after the first and second waits find nothing, and
  // the try after the third wait reads it.
  const Exchanged e = exchange(exchanger, request);

  EXPECT_EQ(e.code, 7);
  EXPECT_EQ(e.message, "No Error");
  // Members beyond ErrorCode and ErrorMessage are kept in the returned reply, and the string "7"
  // becomes the code 7.
  EXPECT_EQ(nlohmann::json::parse(e.reply).value("remote-port", ""), "5001");
  EXPECT_EQ(helper.waits(), std::vector<std::chrono::milliseconds>(3, 1000ms));
  const auto seen = helper.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].text, request.dump());
  // The request file was readable and writable only by its owner when the helper saw it.
  EXPECT_EQ(seen[0].mode, 0600u);
  EXPECT_TRUE(folderEntries(folder.path()).empty()) << "request or reply left behind";
}

TEST(ServerHelperExchange, AReplyAlreadyThereOnTheSecondTryNeedsOneWait) {
  TempDir folder;
  FakeServerHelper helper(folder.path(), [](const std::string&) {
    return FakeServerHelper::Answer{reply("-3247", "Address already in use"), 0};
  });
  const ServerHelperExchange exchanger(folder.path().string(), helper.wait());
  const Exchanged e = exchange(exchanger, {{"type", "startServer"}});
  EXPECT_EQ(e.code, -3247);
  EXPECT_EQ(e.message, "Address already in use");
  EXPECT_TRUE(nlohmann::json::parse(e.reply).is_object());
  // An answer written on the first tick is found by the try after one wait.
  EXPECT_EQ(helper.waits().size(), 1u);
  EXPECT_TRUE(folderEntries(folder.path()).empty());
}

TEST(ServerHelperExchange, ASilentHelperIsGivenFiveTriesAndItsRequestIsRemoved) {
  TempDir folder;
  FakeServerHelper helper(folder.path(), [](const std::string&) { return std::nullopt; });
  const ServerHelperExchange exchanger(folder.path().string(), helper.wait());
  const Exchanged e = exchange(exchanger, {{"type", "connect"}, {"dataAPIPassword", "secret"}});
  EXPECT_EQ(e.code, -1);
  EXPECT_EQ(e.message, kNotResponding);
  EXPECT_EQ(e.reply, "null");
  // Five waits of 1000 ms, and no reply, give -1 with "not responding".
  EXPECT_EQ(helper.waits(), std::vector<std::chrono::milliseconds>(5, 1000ms));
  EXPECT_EQ(helper.seen().size(), 1u);
  // The request is removed even though no reply came, so its password does not stay in the folder.
  EXPECT_TRUE(folderEntries(folder.path()).empty()) << "the request, with its password, stayed";
}

// A code is accepted only as a JSON string of an optional "-" and digits whose value fits an int;
// leading zeros are allowed. Anything else gives -9999, the invalid-reply message and a null
// reply.
TEST(ServerHelperExchange, RepliesAreReadStrictly) {
  const struct {
    const char* label;
    std::string replyText;
    int code;
    const char* message;
  } cases[] = {
      {"zero", reply("0", "No error"), 0, "No error"},
      {"negative", reply("-3256", "Socket is not connected"), -3256, "Socket is not connected"},
      {"leading zeros", reply("007", "m"), 7, "m"},
      {"smallest int", reply("-2147483648", "m"), -2147483648, "m"},
      {"largest int", reply("2147483647", "m"), 2147483647, "m"},
      {"code as a JSON number", R"({"ErrorCode":5,"ErrorMessage":"m"})", -9999, kInvalidReply},
      {"message as a JSON number", R"({"ErrorCode":"5","ErrorMessage":5})", -9999, kInvalidReply},
      {"no code", R"({"ErrorMessage":"m"})", -9999, kInvalidReply},
      {"no message", R"({"ErrorCode":"5"})", -9999, kInvalidReply},
      {"not JSON", "ErrorCode=5", -9999, kInvalidReply},
      {"empty file", "", -9999, kInvalidReply},
      {"an array", R"([{"ErrorCode":"5","ErrorMessage":"m"}])", -9999, kInvalidReply},
      {"a blank before the code", reply(" 5", "m"), -9999, kInvalidReply},
      {"a plus sign", reply("+5", "m"), -9999, kInvalidReply},
      {"text after the code", reply("5x", "m"), -9999, kInvalidReply},
      {"a fraction", reply("5.0", "m"), -9999, kInvalidReply},
      {"hexadecimal", reply("0x10", "m"), -9999, kInvalidReply},
      {"empty code", reply("", "m"), -9999, kInvalidReply},
      {"a sign alone", reply("-", "m"), -9999, kInvalidReply},
      {"beyond an int", reply("2147483648", "m"), -9999, kInvalidReply},
      {"far beyond an int", reply("-99999999999999999999", "m"), -9999, kInvalidReply},
      {"not UTF-8", "{\"ErrorCode\":\"1\",\"ErrorMessage\":\"\xFF\"}", -9999, kInvalidReply},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir folder;
    // Each case gets a new folder and helper, so no reply of an earlier case can be found.
    FakeServerHelper helper(folder.path(), [&](const std::string&) {
      return FakeServerHelper::Answer{c.replyText, 0};
    });
    const Exchanged e = exchange(ServerHelperExchange(folder.path().string(), helper.wait()),
                                 {{"type", "get"}, {"what", "status"}});
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.message, c.message);
    // A null reply goes exactly with the code -9999.
    EXPECT_EQ(e.reply == "null", c.code == -9999);
    EXPECT_TRUE(folderEntries(folder.path()).empty()) << "the reply is removed all the same";
  }
}

// What the exchange gives for a folder it must not use: -1, no reply, no wait, nothing written.
void expectRefused(const fs::path& folder, const std::string& message) {
  int waits = 0;
  // The counting Wait proves that a refusal happens before any wait.
  const ServerHelperExchange exchanger(folder.string(), [&](auto) { ++waits; });
  const Exchanged e = exchange(exchanger, {{"type", "get"}, {"what", "status"}});
  EXPECT_EQ(e.code, -1);
  EXPECT_EQ(e.message, message);
  EXPECT_EQ(e.reply, "null");
  EXPECT_EQ(waits, 0);
}

TEST(ServerHelperExchange, AnUnsafeFolderIsRefusedWithWhatIsWrongWithIt) {
  TempDir scratch;
  const fs::path realFolder = scratch.path() / "real";
  fs::create_directory(realFolder);
  const fs::path link = scratch.path() / "link";
  fs::create_directory_symlink(realFolder, link);
  const fs::path file = scratch.path() / "file";
  std::ofstream(file) << "x";
  const fs::path openToAll = scratch.path() / "open";
  fs::create_directory(openToAll);
  // fs::perms::all gives mode 0777, writable by every user, with no sticky bit.
  fs::permissions(openToAll, fs::perms::all);

  const struct {
    const char* label;
    fs::path folder;
    std::string message;
  } cases[] = {
      {"missing", scratch.path() / "missing", kNotInstalled},
      {"a link to a folder", link,
       "Helper App exchange folder is a symbolic link: " + link.string()},
      {"a regular file", file, "Helper App exchange folder is not a directory: " + file.string()},
      {"writable by every user without the sticky bit", openToAll,
       "Helper App exchange folder is writable by every user and not sticky: " +
           openToAll.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    expectRefused(c.folder, c.message);
  }
  // Nothing was written through the link into the folder it points to.
  EXPECT_TRUE(folderEntries(realFolder).empty()) << "a request was written through the link";
  EXPECT_TRUE(folderEntries(openToAll).empty());

  // The sticky bit keeps every user's files their own: then the same folder is used.
  fs::permissions(openToAll, fs::perms::sticky_bit, fs::perm_options::add);
  FakeServerHelper helper(openToAll, [](const std::string&) {
    return FakeServerHelper::Answer{reply("0", "No error"), 0};
  });
  const Exchanged e = exchange(ServerHelperExchange(openToAll.string(), helper.wait()),
                               {{"type", "get"}, {"what", "status"}});
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(e.message, "No error");
  EXPECT_TRUE(folderEntries(openToAll).empty());
}

// The server helper's installer may make the folder under an account of its own.
TEST(ServerHelperExchange, AFolderOfAnotherUserIsUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  TempDir folder;
  // The folder belongs to another user, yet the exchange still uses it; only root may make that
  // change, hence the skip.
  ASSERT_EQ(::chown(folder.path().c_str(), 65534, 65534), 0);
  FakeServerHelper helper(folder.path(), [](const std::string&) {
    return FakeServerHelper::Answer{reply("12", "No error"), 0};
  });
  const Exchanged e = exchange(ServerHelperExchange(folder.path().string(), helper.wait()),
                               {{"type", "get"}, {"what", "status"}});
  EXPECT_EQ(e.code, 12);
  EXPECT_EQ(e.message, "No error");
  EXPECT_EQ(helper.seen().size(), 1u);
  EXPECT_TRUE(folderEntries(folder.path()).empty());
}

// A folder this user may not use says so, instead of claiming that nothing is installed.
TEST(ServerHelperExchange, AFolderThisUserCannotUseSaysWhy) {
  // Root passes every permission check, so it would never see these refusals.
  if (::geteuid() == 0) GTEST_SKIP() << "root may open and write to any folder";
  TempDir scratch;
  const fs::path readOnly = scratch.path() / "read-only";
  fs::create_directory(readOnly);
  // Owner read and execute only: the folder can be listed but nothing can be created in it, which
  // gives "not writable".
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
  const fs::path unreadable = scratch.path() / "unreadable";
  fs::create_directory(unreadable);
  // Write and execute without read: files could be created but the folder cannot be listed, which
  // gives "cannot be opened".
  fs::permissions(unreadable, fs::perms::owner_write | fs::perms::owner_exec);

  expectRefused(readOnly, "Helper App exchange folder is not writable: " + readOnly.string());
  expectRefused(unreadable, "Helper App exchange folder cannot be opened: " + unreadable.string());
  // Restores full owner rights so that TempDir can remove both folders.
  fs::permissions(readOnly, fs::perms::owner_all);
  fs::permissions(unreadable, fs::perms::owner_all);
}

TEST(ServerHelperExchange, APayloadThatIsNotUtf8IsRefusedBeforeAnythingIsWritten) {
  TempDir folder;
  int waits = 0;
  const ServerHelperExchange exchanger(folder.path().string(), [&](auto) { ++waits; });
  const Exchanged e =
      exchange(exchanger, {{"type", "send"}, {"rawData", std::string("\xFE\xFF\x00H", 4)}});
  EXPECT_EQ(e.code, -50);
  EXPECT_FALSE(e.message.empty());
  EXPECT_EQ(e.reply, "null");
  EXPECT_EQ(waits, 0);
  EXPECT_TRUE(folderEntries(folder.path()).empty());
}

TEST(ServerHelperExchange, ConcurrentRequestsNeverShareAFile) {
  TempDir folder;
  // Each reply carries its request's id, so a request that read another's reply shows.
  FakeServerHelper helper(folder.path(), [](const std::string& text) {
    const auto request = nlohmann::json::parse(text);
    return FakeServerHelper::Answer{reply("0", request.at("id").get<std::string>()), 0};
  });
  const ServerHelperExchange exchanger(folder.path().string(), helper.wait());

  constexpr int kSessions = 16;
  std::vector<Exchanged> results(kSessions);
  {
    // The latch holds every thread until all 16 have started, so the requests overlap.
    std::latch start(kSessions);
    // The jthreads join when this block ends, so results is complete before it is checked.
    std::vector<std::jthread> sessions;
    sessions.reserve(kSessions);
    for (int i = 0; i < kSessions; ++i) {
      sessions.emplace_back([&, i] {
        start.arrive_and_wait();
        results[i] = exchange(exchanger, {{"type", "stopServer"}, {"id", std::to_string(i)}});
      });
    }
  }
  for (int i = 0; i < kSessions; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(results[i].code, 0);
    EXPECT_EQ(results[i].message, std::to_string(i));
  }
  std::set<std::string> names;
  for (const auto& seen : helper.seen()) names.insert(seen.name);
  // Sixteen distinct request names show that no two sessions shared a file.
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kSessions));
  EXPECT_TRUE(folderEntries(folder.path()).empty());
}

TEST(ServerHelperExchange, RequestNamesCarryTimeProcessAndCount) {
  // Made without a Wait and never used for an exchange, so the folder is only part of the names
  // and is never touched.
  const ServerHelperExchange exchanger("/exchange");
  // The form is the folder, at least 16 digits, the process id, and a count.
  const std::regex form("/exchange/([0-9]{16,})-" + std::to_string(::getpid()) + "-([0-9]+)");
  std::smatch first, second;
  const std::string a = exchanger.serverTempFilename();
  const std::string b = exchanger.serverTempFilename();
  ASSERT_TRUE(std::regex_match(a, first, form)) << a;
  ASSERT_TRUE(std::regex_match(b, second, form)) << b;
  // The count rises from one name to the next, even within the same process and microsecond.
  EXPECT_LT(std::stoull(first[2]), std::stoull(second[2]));
  const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // The leading digits are microseconds since the epoch: not later than now and less than a minute
  // earlier.
  EXPECT_LE(std::stoll(second[1]), now);
  EXPECT_GT(std::stoll(second[1]), now - 60'000'000);
}

TEST(ServerHelperExchange, ThePlugInsExchangeUsesTheFolderInUse) {
  TempDir folder;
  // setServerModePaths changes the folder that the plug-in's exchange functions use, as
  // serverDataFolder shows.
  setServerModePaths({folder.path().string(), ""});
  EXPECT_EQ(serverDataFolder(), folder.path().string());
  EXPECT_TRUE(helperAppInstalled());
  EXPECT_EQ(serverTempFilename().rfind(folder.path().string() + "/", 0), 0u);

  setServerModePaths({(folder.path() / "missing").string(), ""});
  EXPECT_FALSE(helperAppInstalled());
  int code = 0;
  std::string message;
  // A missing folder gives a null reply, -1 and the not-installed message.
  EXPECT_TRUE(getResponseFromHelper({{"type", "get"}}, code, message).is_null());
  EXPECT_EQ(code, -1);
  EXPECT_EQ(message, kNotInstalled);
  // Restores the installed paths, so later tests do not use this test's folder.
  setServerModePaths(installedServerModePaths());
}

}  // namespace
}  // namespace halyon
