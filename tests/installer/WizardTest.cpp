// The wizard without its window: pages, view state, the controls' states and every transition.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "installer/wizard/Ports.h"
#include "installer/wizard/Wizard.h"

namespace installer {
namespace {

// install records each port it is given and returns whatever outcome the test set. A default
// Outcome counts as success, as the success cases show.
class FakeOperations final : public InstallerOperations {
 public:
  bool isInstalled() const override { return installed; }
  Outcome install(std::int64_t port) const override {
    ports.push_back(port);
    return installOutcome;
  }
  Outcome uninstall() const override {
    ++uninstalls;
    return uninstallOutcome;
  }

  bool installed = false;
  Outcome installOutcome;
  Outcome uninstallOutcome;
  // mutable because the overridden operations are const.
  mutable std::vector<std::int64_t> ports;
  mutable int uninstalls = 0;
};

// Records what it was asked to do, and keeps each opening's report of failure for the test.
class RecordingWorkspace final : public Workspace {
 public:
  // The failure report is kept instead of being called, so a test can later make an opening fail
  // at the moment it chooses.
  void openURL(const std::string& url, std::function<void()> failed) override {
    events.push_back("open " + url);
    failures.push_back(std::move(failed));
  }
  void revealFolder(const std::string& path, std::function<void()> failed) override {
    events.push_back("reveal " + path);
    failures.push_back(std::move(failed));
  }
  void quit() override { events.push_back("quit"); }
  std::vector<std::string> events;
  std::vector<std::function<void()>> failures;
};

// Holds a started run until the test lets it finish.
class ManualRunner final : public BackgroundRunner {
 public:
  // Stores the run instead of running it, so isRunning can be observed between the start and the
  // end of the run.
  void start(std::function<Outcome()> work, std::function<void(Outcome)> done) override {
    work_ = std::move(work);
    done_ = std::move(done);
  }
  bool pending() const { return static_cast<bool>(work_); }
  // Both functions are moved out first and work_ is cleared explicitly, because a moved-from
  // std::function is not guaranteed to be empty. pending() is thus false while `done` runs.
  // Calling finish with no run stored would call an empty function.
  void finish() {
    auto work = std::move(work_);
    auto done = std::move(done_);
    work_ = nullptr;
    done(work());
  }

 private:
  std::function<Outcome()> work_;
  std::function<void(Outcome)> done_;
};

// The folder that Finish reveals after an installation.
const char* const kInstallFolder = "/Library/Application Support/Dravel/HBLE_HelperApp";

// A wizard with fake operations, a recording workspace and a runner the test finishes.
struct WizardRig {
  FakeOperations operations_;
  RecordingWorkspace workspace_;
  ManualRunner runner_;
  // Declared last, so the three objects it is given are built before it and destroyed after it.
  Wizard wizard_{operations_, workspace_, runner_, kInstallFolder};

  // Checks that a run was started and that isRunning stays true until the stored run ends.
  void runToEnd() {
    ASSERT_TRUE(runner_.pending());
    EXPECT_TRUE(wizard_.state().isRunning);
    runner_.finish();
    EXPECT_FALSE(wizard_.state().isRunning);
  }
};

class WizardTest : public ::testing::Test, protected WizardRig {};

TEST_F(WizardTest, StartsOnTheWelcomePage) {
  const ViewState& state = wizard_.state();
  EXPECT_EQ(state.page, Page::welcome);
  EXPECT_EQ(state.portText, "24026");
  EXPECT_EQ(state.versionString, "4.0");
  EXPECT_FALSE(state.isRunning);
  EXPECT_FALSE(state.statusMessage);
  EXPECT_FALSE(wizard_.showsBackButton());
  const ActionButton next = wizard_.actionButton();
  EXPECT_EQ(next.title, "Next");
  EXPECT_TRUE(next.enabled);
  EXPECT_TRUE(next.isDefault);
}

// Each case starts from a fresh rig and ends with no open confirmation and no run under way.
TEST(WizardTransitionTest, EveryTransition) {
  const Error portInUse = failed("Port 2000 is already in use by another process.");
  struct Case {
    const char* name;
    std::function<void(WizardRig&)> steps;
    Page page;
    std::optional<std::string> status;
    bool statusIsError;
  };
  // isInstalled is set before Next is pressed, because Next chooses the install or the uninstall
  // page from it at that moment.
  const auto next = [](bool installed) {
    return [installed](WizardRig& t) {
      t.operations_.installed = installed;
      t.wizard_.pressAction();
    };
  };
  const Case cases[] = {
      {"welcome, Next, not installed", next(false), Page::install, std::nullopt, false},
      {"welcome, Next, installed", next(true), Page::uninstall, std::nullopt, false},
      {"install, failed, Back clears the status",
       [&](WizardRig& t) {
         next(false)(t);
         t.operations_.installOutcome = portInUse;
         t.wizard_.pressAction();
         t.runToEnd();
         t.wizard_.back();
       },
       Page::welcome, std::nullopt, false},
      {"install, succeeded",
       [&](WizardRig& t) {
         next(false)(t);
         t.wizard_.pressAction();
         t.runToEnd();
       },
       Page::finish, std::nullopt, false},
      {"install, failed",
       [&](WizardRig& t) {
         next(false)(t);
         t.operations_.installOutcome = portInUse;
         t.wizard_.pressAction();
         t.runToEnd();
       },
       Page::install, portInUse.description, true},
      {"install, cancelled",
       [&](WizardRig& t) {
         next(false)(t);
         t.operations_.installOutcome = cancelled();
         t.wizard_.pressAction();
         t.runToEnd();
       },
       Page::install, "Cancelled.", false},
      {"uninstall, Back", [&](WizardRig& t) { next(true)(t); t.wizard_.back(); }, Page::welcome,
       std::nullopt, false},
      {"uninstall, confirmed, succeeded",
       [&](WizardRig& t) {
         next(true)(t);
         t.wizard_.pressAction();
         t.wizard_.confirmUninstall();
         t.runToEnd();
       },
       Page::finish, std::nullopt, false},
      {"uninstall, confirmed, failed",
       [&](WizardRig& t) {
         next(true)(t);
         t.operations_.uninstallOutcome = failed("rm: cannot remove");
         t.wizard_.pressAction();
         t.wizard_.confirmUninstall();
         t.runToEnd();
       },
       Page::uninstall, "rm: cannot remove", true},
      {"uninstall, confirmed, cancelled",
       [&](WizardRig& t) {
         next(true)(t);
         t.operations_.uninstallOutcome = cancelled();
         t.wizard_.pressAction();
         t.wizard_.confirmUninstall();
         t.runToEnd();
       },
       Page::uninstall, "Cancelled.", false},
      {"uninstall, dialog cancelled",
       [&](WizardRig& t) {
         next(true)(t);
         t.wizard_.pressAction();
         EXPECT_TRUE(t.wizard_.state().showUninstallConfirm);
         t.wizard_.cancelUninstall();
         EXPECT_FALSE(t.runner_.pending());
         EXPECT_EQ(t.operations_.uninstalls, 0);
       },
       Page::uninstall, std::nullopt, false},
      {"finish has no way back",
       [&](WizardRig& t) {
         next(false)(t);
         t.wizard_.pressAction();
         t.runToEnd();
         t.wizard_.back();
       },
       Page::finish, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WizardRig fresh;
    c.steps(fresh);
    EXPECT_EQ(fresh.wizard_.state().page, c.page);
    EXPECT_EQ(fresh.wizard_.state().statusMessage, c.status);
    // statusIsError is checked only when a status is expected.
    if (c.status) {
      EXPECT_EQ(fresh.wizard_.state().statusIsError, c.statusIsError);
    }
    EXPECT_FALSE(fresh.wizard_.state().showUninstallConfirm);
    EXPECT_FALSE(fresh.wizard_.state().isRunning);
  }
}

TEST_F(WizardTest, WhileARunIsUnderWayOnlyHelpAnswers) {
  // The first press is Next and the second is Install, which starts the run.
  wizard_.pressAction();
  wizard_.pressAction();
  ASSERT_TRUE(runner_.pending());
  EXPECT_TRUE(wizard_.state().isRunning);
  EXPECT_FALSE(wizard_.backEnabled());
  EXPECT_FALSE(wizard_.portFieldEnabled());
  EXPECT_FALSE(wizard_.actionButton().enabled);

  // While the run is under way, these four calls change nothing except that help opens. The port
  // text stays 24026 and no second run starts.
  wizard_.back();
  wizard_.setPortText("2000");
  wizard_.runInstall();
  wizard_.openHelp();
  EXPECT_EQ(wizard_.state().page, Page::install);
  EXPECT_EQ(wizard_.state().portText, "24026");
  // ManualRunner has not called the work yet, so install has not been reached.
  EXPECT_EQ(operations_.ports.size(), 0u) << "the run has not been carried out yet";
  EXPECT_EQ(workspace_.events,
            std::vector<std::string>{"open https://www.dravelworks.com/support/hble-helper-installer"});
  runToEnd();
  EXPECT_EQ(operations_.ports, std::vector<std::int64_t>{24026});
}

TEST_F(WizardTest, APageOrFolderThatCouldNotBeOpenedShowsInRed) {
  wizard_.openHelp();
  ASSERT_EQ(workspace_.failures.size(), 1u);
  EXPECT_FALSE(wizard_.state().statusMessage) << "nothing is shown before the workspace reports";
  // Calling the kept report is what makes the message appear. Its wording names the help page.
  workspace_.failures[0]();
  EXPECT_EQ(wizard_.state().statusMessage, "Could not open the help page with xdg-open.");
  EXPECT_TRUE(wizard_.state().statusIsError);
  EXPECT_EQ(wizard_.state().page, Page::welcome);

  // The install folder, opened by Finish after an installation.
  wizard_.pressAction();
  wizard_.pressAction();
  runToEnd();
  wizard_.pressAction();
  ASSERT_EQ(workspace_.failures.size(), 2u);
  workspace_.failures[1]();
  EXPECT_EQ(wizard_.state().statusMessage, "Could not open the install folder with xdg-open.");
  EXPECT_TRUE(wizard_.state().statusIsError);
}

TEST(WizardLifetimeTest, AReportForAWizardThatHasGoneIsDropped) {
  RecordingWorkspace workspace;
  {
    WizardRig rig;
    rig.wizard_.openHelp();
    // The reports are moved out so they outlive the rig. The wizard's callback must notice that
    // the wizard is gone, because calling it later must not touch freed memory.
    workspace.failures = std::move(rig.workspace_.failures);
  }
  ASSERT_EQ(workspace.failures.size(), 1u);
  workspace.failures[0]();  // the wizard has gone: nothing may be touched
}

TEST_F(WizardTest, PortValidation) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"24026", true},  {"1024", true},   {"65535", true},  {"+2000", true},
      {"01024", true},  {"", false},      {"1023", false},  {"65536", false},
      {" 2000", false}, {"2000 ", false}, {"20a0", false},  {"12345678901234567890", false},
      {"+", false},     {"-", false},     {"-2000", false}, {"+-2000", false},
      {"2,000", false}, {"0x7d0", false}, {"２０００", false},
  };
  wizard_.pressAction();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    wizard_.setPortText(c.text);
    EXPECT_EQ(wizard_.isPortValid(), c.valid);
    // The caption and the disabled action button always follow validity.
    EXPECT_EQ(wizard_.showsPortCaption(), !c.valid);
    EXPECT_EQ(wizard_.actionButton().enabled, c.valid);
  }
}

// readPortText accepts the full signed 64-bit range with at most one sign; one past INT64_MAX
// gives std::nullopt. The port range is checked separately by isPortValid.
TEST(PortTextTest, ReadsSignedDecimalNumbersOnly) {
  EXPECT_EQ(readPortText("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(readPortText("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(readPortText("9223372036854775808"), std::nullopt);
  EXPECT_EQ(readPortText("+0"), 0);
  EXPECT_EQ(readPortText("-0"), 0);
  EXPECT_EQ(readPortText("++1"), std::nullopt);
}

// Install is given the number 2000, while the success message repeats the text as typed, "+2000".
TEST_F(WizardTest, InstallingWithPlus2000KeepsTheTypedText) {
  wizard_.pressAction();
  wizard_.setPortText("+2000");
  wizard_.pressAction();
  runToEnd();
  EXPECT_EQ(operations_.ports, std::vector<std::int64_t>{2000});
  EXPECT_EQ(wizard_.state().successMessage,
            "HBLE Helper App was successfully installed to and is listening on port +2000. For the "
            "plugin to work, you still need to install it by copying it to the FileMaker Extension "
            "folder.");
  EXPECT_TRUE(wizard_.state().revealInstallFolderOnFinish);
  EXPECT_EQ(wizard_.actionButton().title, "Finish");

  wizard_.pressAction();
  EXPECT_EQ(workspace_.events,
            (std::vector<std::string>{std::string("reveal ") + kInstallFolder, "quit"}));
}

TEST_F(WizardTest, FinishingAnUninstallationQuitsWithoutOpeningAnything) {
  operations_.installed = true;
  wizard_.pressAction();
  const ActionButton uninstall = wizard_.actionButton();
  EXPECT_EQ(uninstall.title, "Uninstall");
  // The button is neither the default nor safe to trigger by mistake, so Return cannot start an
  // uninstallation.
  EXPECT_FALSE(uninstall.isDefault) << "the Return key does not uninstall";
  EXPECT_TRUE(uninstall.destructive);
  wizard_.pressAction();
  wizard_.confirmUninstall();
  runToEnd();
  EXPECT_EQ(wizard_.state().successMessage,
            "HBLE Helper App was permanently removed from your computer.");
  wizard_.pressAction();
  EXPECT_EQ(workspace_.events, std::vector<std::string>{"quit"});
}

TEST_F(WizardTest, AnInvalidPortIsNeverStarted) {
  wizard_.pressAction();
  wizard_.setPortText("1023");
  // The disabled button is ignored silently, but calling runInstall directly validates again and
  // refuses the port with a message.
  wizard_.pressAction();  // disabled: nothing happens
  EXPECT_FALSE(wizard_.state().statusMessage);
  wizard_.runInstall();  // reached anyway: refused with a message
  EXPECT_EQ(wizard_.state().statusMessage, "Invalid port number.");
  EXPECT_TRUE(wizard_.state().statusIsError);
  EXPECT_FALSE(runner_.pending());
  EXPECT_FALSE(wizard_.state().isRunning);
}

TEST_F(WizardTest, NextAsksAgainWhetherTheHelperIsInstalled) {
  // A refused port leaves the program in place: Back and Next then lead to the uninstall page.
  wizard_.pressAction();
  operations_.installOutcome = failed("Port 24026 is already in use by another process.");
  operations_.installed = true;
  wizard_.pressAction();
  runToEnd();
  EXPECT_EQ(wizard_.state().page, Page::install);
  wizard_.back();
  wizard_.pressAction();
  EXPECT_EQ(wizard_.state().page, Page::uninstall);
}

TEST_F(WizardTest, EveryChangeIsAnnounced) {
  int changes = 0;
  wizard_.onChange([&] { ++changes; });
  wizard_.pressAction();
  wizard_.setPortText("2000");
  wizard_.pressAction();
  runToEnd();
  // Four announcements: the page change to install, the port text, the start of the run and its
  // end.
  EXPECT_EQ(changes, 4);
}

}  // namespace
}  // namespace installer
