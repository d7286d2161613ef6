// The installer window on a virtual X display: what the welcome and install pages show, one
// installation driven through the window's own controls, and a window closed mid-run.

// GoogleTest and cpp-httplib come before FLTK, whose X11 headers define None and Status.
#include <gtest/gtest.h>
#include <httplib.h>

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "InstallRoot.h"
#include "Sockets.h"
#include "installer/Installer.h"
#include "installer/window/AwakeRunner.h"
#include "installer/window/DialogAuthorizer.h"
#include "installer/window/WizardWindow.h"
#include "installer/wizard/Texts.h"

extern char** environ;

// Fontconfig, under FLTK's Xft text, keeps the font patterns it matched for the whole process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace installer {
namespace {

using Clock = std::chrono::steady_clock;
using testing::InstallRoot;
using testing::ScriptedAuthorizer;

// An X server of the test's own on a display it picks itself (-displayfd), ended at the end.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    const char* program = "/usr/bin/Xvfb";
    if (::access(program, X_OK) != 0) return;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {program, "-displayfd", "3", "-screen", "0", "1024x768x24",
                          "-nolisten", "tcp", nullptr};
    const int failed = ::posix_spawn(&pid_, program, &actions, nullptr,
                                     const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (failed != 0) {
      pid_ = 0;
      ::close(fds[0]);
      return;
    }
    // The server writes its display number once it accepts clients.
    std::string number;
    pollfd ready{fds[0], POLLIN, 0};
    while (::poll(&ready, 1, 10000) > 0) {
      char c;
      if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = 0;
  std::string display_;
};

VirtualDisplay* gDisplay = nullptr;

// Handles the window's events until `done` holds, at most `limit`.
bool runUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    Fl::wait(0.05);
  }
  return true;
}

void widgetsOf(Fl_Widget* widget, std::vector<Fl_Widget*>& all) {
  all.push_back(widget);
  if (Fl_Group* group = widget->as_group()) {
    for (int i = 0; i < group->children(); ++i) widgetsOf(group->child(i), all);
  }
}

// A label as it reads on screen: without a leading symbol such as "@<".
std::string shownText(const Fl_Widget* widget) {
  std::string text = widget->label() ? widget->label() : "";
  if (text.starts_with("@")) text.erase(0, text.find(' ') == std::string::npos ? text.size() : text.find(' ') + 1);
  return text;
}

std::vector<std::string> visibleLabels(Fl_Window& window) {
  std::vector<Fl_Widget*> all;
  widgetsOf(&window, all);
  std::vector<std::string> labels;
  for (Fl_Widget* widget : all) {
    if (widget != &window && widget->visible_r() && !shownText(widget).empty()) {
      labels.push_back(shownText(widget));
    }
  }
  return labels;
}

Fl_Widget* visibleWidget(Fl_Window& window, const std::string& text) {
  std::vector<Fl_Widget*> all;
  widgetsOf(&window, all);
  for (Fl_Widget* widget : all) {
    if (widget->visible_r() && shownText(widget) == text) return widget;
  }
  return nullptr;
}

Fl_Input* portField(Fl_Window& window) {
  std::vector<Fl_Widget*> all;
  widgetsOf(&window, all);
  for (Fl_Widget* widget : all) {
    if (auto* input = dynamic_cast<Fl_Input*>(widget)) return input;
  }
  return nullptr;
}

// The window's pixels as the X server holds them, after every pending redraw.
std::vector<unsigned char> capture(Fl_Double_Window& window) {
  runUntil([&] { return window.shown() && window.visible() && window.damage() == 0; },
           std::chrono::seconds(5));
  Fl::flush();
  window.make_current();
  std::vector<unsigned char> pixels(WizardWindow::kWidth * WizardWindow::kHeight * 3);
  fl_read_image(pixels.data(), 0, 0, WizardWindow::kWidth, WizardWindow::kHeight);
  return pixels;
}

// Compares a capture with the stored image of `name` (a binary PPM): at most 1% of the pixels
// may differ by more than a little in any channel. Writes the stored image when it is missing
// or when HALYON_UPDATE_SCREENSHOTS is set, and a failing capture next to the test.
void expectLooksLikeStored(const std::vector<unsigned char>& pixels, const std::string& name) {
  const std::filesystem::path stored = std::filesystem::path(INSTALLER_SCREENSHOTS) / (name + ".ppm");
  const std::string header = "P6\n" + std::to_string(WizardWindow::kWidth) + " " +
                             std::to_string(WizardWindow::kHeight) + "\n255\n";
  const auto write = [&](const std::filesystem::path& path) {
    std::ofstream out(path, std::ios::binary);
    out << header;
    out.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
  };
  if (std::getenv("HALYON_UPDATE_SCREENSHOTS") != nullptr || !std::filesystem::exists(stored)) {
    write(stored);
    ADD_FAILURE() << "stored screenshot written anew: " << stored;
    return;
  }
  const std::string content = testing::contentOf(stored);
  ASSERT_EQ(content.size(), header.size() + pixels.size()) << stored;
  ASSERT_EQ(content.substr(0, header.size()), header);
  std::size_t differing = 0;
  for (std::size_t i = 0; i < pixels.size(); i += 3) {
    for (std::size_t c = 0; c < 3; ++c) {
      const int expected = static_cast<unsigned char>(content[header.size() + i + c]);
      if (std::abs(expected - pixels[i + c]) > 48) {
        ++differing;
        break;
      }
    }
  }
  const std::size_t allowed = WizardWindow::kWidth * WizardWindow::kHeight / 100;
  EXPECT_LE(differing, allowed) << name << ": " << differing << " pixels differ";
  if (differing > allowed) write(std::filesystem::path(::testing::TempDir()) / (name + "-actual.ppm"));
}

class RecordingWorkspace final : public Workspace {
 public:
  void openURL(const std::string& url) override { events.push_back("open " + url); }
  void revealFolder(const std::string& path) override { events.push_back("reveal " + path); }
  void quit() override { events.push_back("quit"); }
  std::vector<std::string> events;
};

// The app's parts around one window, with the given authorizer.
struct App {
  App(const InstallRoot& root, applescript::Authorizer& authorizer)
      : runner(root.layout().temporaryFolder, authorizer, root.environment()),
        installer(root.layout(), runner) {
    window->show();
  }

  PrivilegedRunner runner;
  Installer installer;
  RecordingWorkspace workspace;
  AwakeRunner background;
  Wizard wizard{installer, workspace, background, installer.layout().installFolder().string()};
  std::unique_ptr<WizardWindow> window = std::make_unique<WizardWindow>(wizard);

  Fl_Double_Window& frame() { return window->window(); }
  void press(const std::string& text) {
    Fl_Widget* widget = visibleWidget(frame(), text);
    ASSERT_NE(widget, nullptr) << "no visible control " << text;
    ASSERT_TRUE(widget->active_r()) << text << " is disabled";
    widget->do_callback();
  }
};

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gDisplay = new VirtualDisplay();
    if (!gDisplay->display().empty()) {
      ::setenv("DISPLAY", gDisplay->display().c_str(), 1);
      Fl::lock();
    }
  }
  static void TearDownTestSuite() {
    delete gDisplay;
    gDisplay = nullptr;
  }
  void SetUp() override {
    if (gDisplay->display().empty()) GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps installs it)";
  }

  InstallRoot root_;
};

TEST_F(WindowTest, TheWelcomeAndInstallPagesShowWhatTheyShould) {
  ScriptedAuthorizer allow(true);
  App app(root_, allow);
  Fl_Double_Window& frame = app.frame();
  EXPECT_EQ(frame.w(), 520);
  EXPECT_EQ(frame.h(), 400);

  const std::vector<std::string> welcome = visibleLabels(frame);
  for (const std::string& text :
       {std::string(texts::kTitle), std::string(texts::kWelcome),
        "Version 4.0\n" + std::string(texts::kAttribution), std::string("Next"), std::string("?")}) {
    EXPECT_NE(std::find(welcome.begin(), welcome.end(), text), welcome.end()) << text;
  }
  EXPECT_EQ(visibleWidget(frame, "Back"), nullptr);
  expectLooksLikeStored(capture(frame), "welcome");

  app.press("Next");
  const std::vector<std::string> install = visibleLabels(frame);
  for (const char* text : {texts::kTitle, texts::kChoosePort, "Install", "Back"}) {
    EXPECT_NE(std::find(install.begin(), install.end(), text), install.end()) << text;
  }
  EXPECT_EQ(visibleWidget(frame, texts::kWelcome), nullptr);
  EXPECT_EQ(visibleWidget(frame, texts::kPortCaption), nullptr);
  ASSERT_NE(portField(frame), nullptr);
  EXPECT_STREQ(portField(frame)->value(), "24026");
  expectLooksLikeStored(capture(frame), "install");

  // Typing a port out of range shows the caption and disables Install.
  portField(frame)->value("1023");
  portField(frame)->do_callback();
  EXPECT_NE(visibleWidget(frame, texts::kPortCaption), nullptr);
  EXPECT_FALSE(visibleWidget(frame, "Install")->active_r());

  app.press("Back");
  EXPECT_NE(visibleWidget(frame, "Next"), nullptr);
  app.press("?");
  EXPECT_EQ(app.workspace.events, std::vector<std::string>{std::string("open ") + texts::kHelpURL});
}

TEST_F(WindowTest, AnInstallationDrivenThroughTheWindow) {
  ScriptedAuthorizer allow(true);
  App app(root_, allow);
  Fl_Double_Window& frame = app.frame();
  const int port = helper::testing::freeLoopbackPort();
  ASSERT_GT(port, 0);

  app.press("Next");
  portField(frame)->value(("+" + std::to_string(port)).c_str());
  portField(frame)->do_callback();
  app.press("Install");
  // The run goes on its own thread; the window stays usable and shows that it runs.
  EXPECT_FALSE(visibleWidget(frame, "Install")->active_r());
  EXPECT_FALSE(visibleWidget(frame, "Back")->active_r());
  EXPECT_FALSE(portField(frame)->active_r());
  ASSERT_TRUE(runUntil([&] { return app.wizard.state().page == Page::finish; }))
      << app.wizard.state().statusMessage.value_or("");

  const std::string message = texts::kInstalledPrefix + ("+" + std::to_string(port)) +
                              texts::kInstalledSuffix;
  EXPECT_NE(visibleWidget(frame, message), nullptr);
  EXPECT_EQ(allow.prompts, std::vector<std::string>{kInstallPrompt});
  httplib::Client client("127.0.0.1", port);
  const auto version = client.Get("/version");
  ASSERT_TRUE(version);
  EXPECT_EQ(version->body, "4.0.0.12");

  app.press("Finish");
  EXPECT_EQ(app.workspace.events,
            (std::vector<std::string>{"reveal " + root_.layout().installFolder().string(), "quit"}));
}

TEST_F(WindowTest, AnUninstallationConfirmedInItsDialog) {
  ScriptedAuthorizer allow(true);
  App app(root_, allow);
  const int port = helper::testing::freeLoopbackPort();
  ASSERT_GT(port, 0);
  ASSERT_FALSE(app.installer.install(port));

  app.press("Next");
  EXPECT_NE(visibleWidget(app.frame(), texts::kUninstallQuestion), nullptr);
  app.press("Uninstall");
  Fl_Window* confirmation = app.window->confirmation();
  ASSERT_TRUE(confirmation->shown());
  EXPECT_NE(visibleWidget(*confirmation, texts::kConfirmTitle), nullptr);

  // Cancel closes the dialog and changes nothing.
  visibleWidget(*confirmation, "Cancel")->do_callback();
  EXPECT_FALSE(confirmation->shown());
  EXPECT_TRUE(app.installer.isInstalled());

  app.press("Uninstall");
  ASSERT_TRUE(confirmation->shown());
  visibleWidget(*confirmation, "Uninstall")->do_callback();
  EXPECT_FALSE(confirmation->shown());
  ASSERT_TRUE(runUntil([&] { return app.wizard.state().page == Page::finish; }))
      << app.wizard.state().statusMessage.value_or("");
  EXPECT_NE(visibleWidget(app.frame(), texts::kRemoved), nullptr);
  EXPECT_FALSE(helper::testing::acceptsConnections(port));
  EXPECT_FALSE(app.installer.isInstalled());
  app.press("Finish");
  EXPECT_EQ(app.workspace.events, std::vector<std::string>{"quit"});
}

TEST_F(WindowTest, ACancelledPromptShowsCancelledInGreen) {
  ScriptedAuthorizer cancel(false);
  App app(root_, cancel);
  app.press("Next");
  app.press("Install");
  ASSERT_TRUE(runUntil([&] { return !app.wizard.state().isRunning; }));
  Fl_Widget* status = visibleWidget(app.frame(), "Cancelled.");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->labelcolor(), fl_rgb_color(30, 140, 50));
  EXPECT_TRUE(visibleWidget(app.frame(), "Install")->active_r());
}

TEST_F(WindowTest, ThePromptDialogAndClosingTheWindowWhileItWaits) {
  DialogAuthorizer dialog;
  {
    App app(root_, dialog);
    app.press("Next");
    app.press("Install");
    // The prompt appears as a dialog of its own while the run waits for it.
    Fl_Window* prompt = nullptr;
    ASSERT_TRUE(runUntil([&] {
      for (Fl_Window* w = Fl::first_window(); w != nullptr; w = Fl::next_window(w)) {
        if (visibleWidget(*w, kInstallPrompt) != nullptr) prompt = w;
      }
      return prompt != nullptr;
    }));
    EXPECT_NE(visibleWidget(*prompt, "OK"), nullptr);
    // Closing the window now ends the app: the prompt is answered Cancel and the run ends
    // before the wizard goes; its outcome is dropped.
    app.frame().do_callback();
    EXPECT_FALSE(app.window->shown());
    dialog.close();
  }
  // Whatever was still posted for the window that has gone is dropped safely.
  for (int i = 0; i < 5; ++i) Fl::wait(0.02);
  EXPECT_FALSE(std::filesystem::exists(root_.layout().installedProgram()));
}

}  // namespace
}  // namespace installer
