// The installer window on a virtual X display: what the welcome and install pages show, the
// port field, one installation driven through the window's own controls, an uninstallation
// confirmed in its dialog, and a cancelled prompt.

#include "WindowRig.h"

// Fontconfig, under FLTK's Xft text, keeps the font patterns it matched for the whole process.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name LeakSanitizer looks up
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace installer {
namespace {

using namespace installer::testing;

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

// The columns of the port field's text area that hold anything but its white background.
std::vector<int> inkColumns(const std::vector<unsigned char>& pixels, const Fl_Input& field) {
  std::vector<int> columns;
  for (int x = field.x() + 3; x < field.x() + field.w() - 3; ++x) {
    for (int y = field.y() + 3; y < field.y() + field.h() - 3; ++y) {
      const std::size_t at = (static_cast<std::size_t>(y) * WizardWindow::kWidth + x) * 3;
      if (pixels[at] < 200 || pixels[at + 1] < 200 || pixels[at + 2] < 200) {
        columns.push_back(x);
        break;
      }
    }
  }
  return columns;
}

double centreOf(const std::vector<int>& columns) {
  return columns.empty() ? -1 : (columns.front() + columns.back()) / 2.0;
}

TEST_F(WindowTest, ThePortFieldCentresItsTextAndShowsItsPlaceholderWheneverEmpty) {
  ScriptedAuthorizer allow(true);
  App app(root_, allow);
  app.press("Next");
  Fl_Input& field = *portField(app.frame());
  const double middle = field.x() + field.w() / 2.0;

  const std::vector<int> text = inkColumns(capture(app.frame()), field);
  ASSERT_GE(text.size(), 20u) << "24026 is drawn";
  EXPECT_NEAR(centreOf(text), middle, 3) << "the text stands centred";

  // A click in the middle of the text puts the caret there: the pointer meets the text where
  // it is drawn.
  sendClick(app.frame(), static_cast<int>(centreOf(text)), field.y() + field.h() / 2);
  ASSERT_TRUE(runUntil([&] { return Fl::focus() == &field; }, std::chrono::seconds(5)));
  EXPECT_TRUE(field.position() == 2 || field.position() == 3) << field.position();

  // Emptied while it has the focus: the placeholder shows, centred, beside the caret.
  field.value("");
  field.do_callback();
  ASSERT_EQ(Fl::focus(), &field);
  const std::vector<int> focused = inkColumns(capture(app.frame()), field);
  EXPECT_GE(focused.size(), 15u) << "only the caret is drawn";
  EXPECT_NEAR(centreOf(focused), middle, 4);

  // And without the focus.
  Fl::focus(nullptr);
  field.redraw();
  const std::vector<int> unfocused = inkColumns(capture(app.frame()), field);
  EXPECT_GE(unfocused.size(), 15u);
  EXPECT_NEAR(centreOf(unfocused), middle, 4);
}

}  // namespace
}  // namespace installer
