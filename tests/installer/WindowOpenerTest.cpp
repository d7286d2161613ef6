// Help and Finish open a page or folder with the desktop's opener, found on PATH: a stand-in
// there shows that the window never waits for it, that it is reaped, and that a failure shows.

#include "WindowRig.h"

namespace installer {
namespace {

using namespace installer::testing;

// A stand-in `xdg-open`, first on PATH while it lives: it starts a child that lives for a
// minute and holds the opener's standard streams, as a browser started by it may, notes its
// own pid, that child's and what it was asked to open, and ends with `status`. Without a
// status there is no opener on PATH at all.
class StandInOpener {
 public:
  StandInOpener(const std::filesystem::path& folder, std::optional<int> status)
      : folder_(folder), log_(folder / "opened"), savedPath_(std::getenv("PATH")) {
    std::filesystem::create_directories(folder_);
    if (status) {
      const std::filesystem::path program = folder_ / "xdg-open";
      std::ofstream(program) << "#!/bin/sh\nPATH=/usr/bin:/bin\nsleep 60 &\necho \"$$ $! $1\" >> '"
                             << log_.string() << "'\nexit " << *status << "\n";
      std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    }
    ::setenv("PATH", status ? (folder_.string() + ":" + savedPath_).c_str() : folder_.c_str(), 1);
  }
  ~StandInOpener() {
    ::setenv("PATH", savedPath_.c_str(), 1);
    for (const Started& started : all()) ::kill(started.child, SIGKILL);
  }

  struct Started {
    pid_t opener = 0;
    pid_t child = 0;
    std::string location;
  };
  std::vector<Started> all() const {
    std::vector<Started> started;
    std::ifstream log(log_);
    std::string line;
    while (std::getline(log, line)) {
      std::istringstream fields(line);
      Started one;
      fields >> one.opener >> one.child;
      fields.get();
      std::getline(fields, one.location);
      started.push_back(one);
    }
    return started;
  }

 private:
  std::filesystem::path folder_;
  std::filesystem::path log_;
  std::string savedPath_;
};

// Gone for good: ended and reaped (a zombie still answers signal 0).
bool reaped(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

TEST_F(WindowTest, HelpStartsTheOpenerOnItsOwnAndTheWindowAnswersAtOnce) {
  const StandInOpener opener(root_.root() / "bin", 0);
  ScriptedAuthorizer allow(true);
  WizardWindow* shown = nullptr;
  DesktopWorkspace desktop([&shown] { shown->hide(); });
  App app(root_, allow, &desktop);
  shown = app.window.get();

  const auto start = Clock::now();
  app.press("?");
  app.press("Next");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2)) << "the window waited for the opener";
  EXPECT_NE(visibleWidget(app.frame(), "Install"), nullptr);

  ASSERT_TRUE(runUntil([&] { return !opener.all().empty(); }, std::chrono::seconds(10)));
  const StandInOpener::Started started = opener.all().front();
  EXPECT_EQ(started.location, texts::kHelpURL);
  EXPECT_TRUE(runUntil([&] { return reaped(started.opener); }, std::chrono::seconds(10)))
      << "the opener was left a zombie";
  EXPECT_FALSE(app.wizard.state().statusMessage) << "an opener that succeeded reports nothing";
}

TEST_F(WindowTest, FinishQuitsAtOnceWhileTheFolderOpens) {
  ScriptedAuthorizer allow(true);
  WizardWindow* shown = nullptr;
  DesktopWorkspace desktop([&shown] { shown->hide(); });
  App app(root_, allow, &desktop);
  shown = app.window.get();
  const int port = helper::testing::freeLoopbackPort();
  ASSERT_GT(port, 0);
  app.press("Next");
  portField(app.frame())->value(std::to_string(port).c_str());
  portField(app.frame())->do_callback();
  app.press("Install");
  ASSERT_TRUE(runUntil([&] { return app.wizard.state().page == Page::finish; }))
      << app.wizard.state().statusMessage.value_or("");

  const StandInOpener opener(root_.root() / "bin", 0);
  const auto start = Clock::now();
  app.press("Finish");
  EXPECT_FALSE(app.window->shown());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2)) << "Finish waited for the opener";

  ASSERT_TRUE(runUntil([&] { return !opener.all().empty(); }, std::chrono::seconds(10)));
  const StandInOpener::Started started = opener.all().front();
  EXPECT_EQ(started.location, root_.layout().installFolder().string());
  EXPECT_TRUE(runUntil([&] { return reaped(started.opener); }, std::chrono::seconds(10)));
}

TEST_F(WindowTest, AnOpenerThatCannotStartOrFailsIsReportedInRed) {
  const struct {
    const char* name;
    std::optional<int> status;
  } cases[] = {{"no xdg-open on PATH", std::nullopt}, {"xdg-open ends with status 3", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StandInOpener opener(root_.root() / c.name, c.status);
    ScriptedAuthorizer allow(true);
    WizardWindow* shown = nullptr;
    DesktopWorkspace desktop([&shown] { shown->hide(); });
    App app(root_, allow, &desktop);
    shown = app.window.get();

    app.press("?");
    ASSERT_TRUE(
        runUntil([&] { return visibleWidget(app.frame(), texts::kHelpNotOpened) != nullptr; },
                 std::chrono::seconds(10)));
    EXPECT_EQ(visibleWidget(app.frame(), texts::kHelpNotOpened)->labelcolor(),
              fl_rgb_color(215, 0, 21));
    EXPECT_NE(visibleWidget(app.frame(), "Next"), nullptr);
    for (const StandInOpener::Started& started : opener.all()) {
      EXPECT_TRUE(runUntil([&] { return reaped(started.opener); }, std::chrono::seconds(10)));
    }
  }
}

}  // namespace
}  // namespace installer
