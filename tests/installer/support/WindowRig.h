#pragma once

// What the window's tests share: an X server of their own, the app's parts around one window,
// finding and pressing its controls, reading its pixels, and the X events a user's mouse and
// window manager send.

// GoogleTest and cpp-httplib come before FLTK, whose X11 headers define None and Status.
#include <gtest/gtest.h>
#include <httplib.h>

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "InstallRoot.h"
#include "Sockets.h"
#include "installer/Installer.h"
#include "installer/window/AwakeRunner.h"
#include "installer/window/DesktopWorkspace.h"
#include "installer/window/DialogAuthorizer.h"
#include "installer/window/WizardWindow.h"
#include "installer/wizard/Texts.h"


extern char** environ;

namespace installer::testing {

using Clock = std::chrono::steady_clock;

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

inline VirtualDisplay* gDisplay = nullptr;

// Handles the window's events until `done` holds, at most `limit`.
inline bool runUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    Fl::wait(0.05);
  }
  return true;
}

inline void widgetsOf(Fl_Widget* widget, std::vector<Fl_Widget*>& all) {
  all.push_back(widget);
  if (Fl_Group* group = widget->as_group()) {
    for (int i = 0; i < group->children(); ++i) widgetsOf(group->child(i), all);
  }
}

// A label as it reads on screen: without a leading symbol such as "@<".
inline std::string shownText(const Fl_Widget* widget) {
  std::string text = widget->label() ? widget->label() : "";
  if (text.starts_with("@")) text.erase(0, text.find(' ') == std::string::npos ? text.size() : text.find(' ') + 1);
  return text;
}

inline std::vector<std::string> visibleLabels(Fl_Window& window) {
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

inline Fl_Widget* visibleWidget(Fl_Window& window, const std::string& text) {
  std::vector<Fl_Widget*> all;
  widgetsOf(&window, all);
  for (Fl_Widget* widget : all) {
    if (widget->visible_r() && shownText(widget) == text) return widget;
  }
  return nullptr;
}

inline Fl_Input* portField(Fl_Window& window) {
  std::vector<Fl_Widget*> all;
  widgetsOf(&window, all);
  for (Fl_Widget* widget : all) {
    if (auto* input = dynamic_cast<Fl_Input*>(widget)) return input;
  }
  return nullptr;
}

// The window's pixels as the X server holds them, after every pending redraw.
inline std::vector<unsigned char> capture(Fl_Double_Window& window) {
  runUntil([&] { return window.shown() && window.visible() && window.damage() == 0; },
           std::chrono::seconds(5));
  Fl::flush();
  window.make_current();
  std::vector<unsigned char> pixels(std::size_t{WizardWindow::kWidth} * WizardWindow::kHeight * 3);
  fl_read_image(pixels.data(), 0, 0, WizardWindow::kWidth, WizardWindow::kHeight);
  return pixels;
}

// Compares a capture with the stored image of `name` (a binary PPM): at most 1% of the pixels
// may differ by more than a little in any channel. Writes the stored image when it is missing
// or when HALYON_UPDATE_SCREENSHOTS is set, and a failing capture next to the test.
inline void expectLooksLikeStored(const std::vector<unsigned char>& pixels, const std::string& name) {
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

// Sends `window` what a window manager sends it when its close button is clicked: the
// WM_DELETE_WINDOW message, through the X server.
inline void sendClose(Fl_Window& window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.display = fl_display;
  event.xclient.window = fl_xid(&window);
  event.xclient.message_type = XInternAtom(fl_display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(fl_display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(fl_display, event.xclient.window, False, NoEventMask, &event);
  XFlush(fl_display);
}

// A click of the first mouse button at (x, y) of `window`, through the X server.
inline void sendClick(Fl_Window& window, int x, int y) {
  for (const int type : {ButtonPress, ButtonRelease}) {
    XEvent event{};
    event.xbutton.type = type;
    event.xbutton.display = fl_display;
    event.xbutton.window = fl_xid(&window);
    event.xbutton.root = RootWindow(fl_display, fl_screen);
    event.xbutton.x = x;
    event.xbutton.y = y;
    event.xbutton.x_root = window.x() + x;
    event.xbutton.y_root = window.y() + y;
    event.xbutton.button = Button1;
    event.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
    event.xbutton.same_screen = True;
    event.xbutton.time = CurrentTime;
    XSendEvent(fl_display, event.xbutton.window, False, NoEventMask, &event);
  }
  XFlush(fl_display);
}

// The centre of `window` on the screen, as the X server has placed it.
inline std::array<int, 2> screenCentre(Fl_Window& window) {
  XSync(fl_display, False);
  int x = 0;
  int y = 0;
  ::Window child = 0;
  XTranslateCoordinates(fl_display, fl_xid(&window), RootWindow(fl_display, fl_screen), 0, 0, &x,
                        &y, &child);
  XWindowAttributes attributes{};
  XGetWindowAttributes(fl_display, fl_xid(&window), &attributes);
  return {x + attributes.width / 2, y + attributes.height / 2};
}

class RecordingWorkspace final : public Workspace {
 public:
  void openURL(const std::string& url, std::function<void()>) override {
    events.push_back("open " + url);
  }
  void revealFolder(const std::string& path, std::function<void()>) override {
    events.push_back("reveal " + path);
  }
  void quit() override { events.push_back("quit"); }
  std::vector<std::string> events;
};

// The app's parts around one window, with the given authorizer. `desktop` stands in for the
// recording workspace when given; `prompt` is the authorizer when it is the app's own dialog.
struct App {
  App(const InstallRoot& root, applescript::Authorizer& authorizer, Workspace* desktop = nullptr,
      DialogAuthorizer* prompt = nullptr)
      : runner(root.layout().temporaryFolder, authorizer, root.environment()),
        installer(root.layout(), runner),
        wizard(installer, desktop != nullptr ? *desktop : workspace, background,
               installer.layout().installFolder().string()),
        window(std::make_unique<WizardWindow>(wizard, prompt)) {
    window->show();
  }

  PrivilegedRunner runner;
  Installer installer;
  RecordingWorkspace workspace;
  AwakeRunner background;
  Wizard wizard;
  std::unique_ptr<WizardWindow> window;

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

}  // namespace installer::testing
