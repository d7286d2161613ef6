// The app's own authentication prompt while a run waits for it: where it opens, the progress
// indicator meanwhile, and the window closed before and after it was answered.

#include "WindowRig.h"

namespace installer {
namespace {

using namespace installer::testing;

// Answers Cancel to the prompt when the test leaves its scope, also after a failed assertion,
// so that the app's run, waiting for the prompt, ends and can be joined.
struct CancelsOnExit {
  DialogAuthorizer& prompt;
  ~CancelsOnExit() { prompt.close(); }
};

// The prompt dialog of the app, shown by an installation started through the window (with
// `port` typed into the port field when given).
Fl_Window* startInstallUntilPrompt(App& app, std::optional<int> port = std::nullopt) {
  app.press("Next");
  if (port) {
    portField(app.frame())->value(std::to_string(*port).c_str());
    portField(app.frame())->do_callback();
  }
  app.press("Install");
  Fl_Window* prompt = nullptr;
  runUntil([&] {
    for (Fl_Window* w = Fl::first_window(); w != nullptr; w = Fl::next_window(w)) {
      if (visibleWidget(*w, kInstallPrompt) != nullptr) prompt = w;
    }
    return prompt != nullptr;
  });
  return prompt;
}

// Whether a pixel stands out from the window's background.
bool standsOut(const std::vector<unsigned char>& pixels, int x, int y) {
  const unsigned char background = 192;
  const std::size_t at = (static_cast<std::size_t>(y) * WizardWindow::kWidth + x) * 3;
  for (std::size_t c = 0; c < 3; ++c) {
    if (std::abs(pixels[at + c] - background) >= 32) return true;
  }
  return false;
}

// Which of 8 equal sectors around the widget's centre hold pixels that stand out, and the
// sector of the darkest pixel.
struct Ring {
  std::array<bool, 8> seen{};
  int darkest = -1;
};

Ring ringOf(const std::vector<unsigned char>& pixels, const Fl_Widget& widget) {
  Ring ring;
  const double cx = widget.x() + widget.w() / 2.0 - 0.5;
  const double cy = widget.y() + widget.h() / 2.0 - 0.5;
  int darkest = 3 * 255;
  for (int y = widget.y(); y < widget.y() + widget.h(); ++y) {
    for (int x = widget.x(); x < widget.x() + widget.w(); ++x) {
      if (!standsOut(pixels, x, y)) continue;
      const double turn = std::atan2(y - cy, x - cx) / (2 * M_PI) + 1.0 + 1.0 / 16;
      const int sector = static_cast<int>(std::floor(turn * 8)) % 8;
      ring.seen[sector] = true;
      const std::size_t at = (static_cast<std::size_t>(y) * WizardWindow::kWidth + x) * 3;
      const int sum = pixels[at] + pixels[at + 1] + pixels[at + 2];
      if (sum < darkest) {
        darkest = sum;
        ring.darkest = sector;
      }
    }
  }
  return ring;
}

TEST_F(WindowTest, WhileThePromptWaitsItStandsOverTheWindowAndTheIndicatorTurnsInView) {
  DialogAuthorizer dialog;
  App app(root_, dialog, nullptr, &dialog);
  const CancelsOnExit cancels{dialog};
  app.frame().position(150, 100);
  Fl_Window* prompt = startInstallUntilPrompt(app);
  ASSERT_NE(prompt, nullptr);

  // The prompt opens centred over the wizard's window, wherever that stands.
  const std::array<int, 2> window = screenCentre(app.frame());
  const std::array<int, 2> dialogCentre = screenCentre(*prompt);
  EXPECT_NEAR(dialogCentre[0], window[0], 2);
  EXPECT_NEAR(dialogCentre[1], window[1], 2);

  // Every dot of the ring stands out from the background, and the ring turns.
  const Fl_Widget& indicator = app.window->progressIndicator();
  ASSERT_TRUE(indicator.visible_r());
  const Ring first = ringOf(capture(app.frame()), indicator);
  for (int sector = 0; sector < 8; ++sector) EXPECT_TRUE(first.seen[sector]) << "sector " << sector;
  const auto later = Clock::now() + std::chrono::milliseconds(250);
  runUntil([&] { return Clock::now() >= later; });
  const Ring second = ringOf(capture(app.frame()), indicator);
  EXPECT_NE(first.darkest, second.darkest) << "the leading dot has not moved";

  visibleWidget(*prompt, "Cancel")->do_callback();
  ASSERT_TRUE(runUntil([&] { return !app.wizard.state().isRunning; }));
  EXPECT_FALSE(indicator.visible_r());
}

TEST_F(WindowTest, ClosingTheWindowWhileThePromptWaitsCancelsTheRunAndQuits) {
  DialogAuthorizer dialog;
  {
    App app(root_, dialog, nullptr, &dialog);
    const CancelsOnExit cancels{dialog};
    Fl_Window* prompt = startInstallUntilPrompt(app);
    ASSERT_NE(prompt, nullptr);
    ASSERT_EQ(testing::leftoverScripts(root_.layout().temporaryFolder).size(), 1u);
    ASSERT_TRUE(std::filesystem::exists(root_.layout().plistDestPath()));

    // The close the user's click on the window's close button sends, while the prompt waits.
    sendClose(app.frame());
    ASSERT_TRUE(runUntil([&] { return !app.window->shown(); }, std::chrono::seconds(5)));
    EXPECT_EQ(Fl::first_window(), nullptr) << "a window still shown keeps the app running";
    // The prompt was answered Cancel: the run ends as a cancelled one does, its script and the
    // agent file it had placed removed, nothing installed.
    EXPECT_TRUE(runUntil(
        [&] {
          return testing::leftoverScripts(root_.layout().temporaryFolder).empty() &&
                 !std::filesystem::exists(root_.layout().plistDestPath());
        },
        std::chrono::seconds(5)));
  }
  // Whatever was still posted for the window that has gone is dropped safely.
  for (int i = 0; i < 5; ++i) Fl::wait(0.02);
  EXPECT_FALSE(std::filesystem::exists(root_.layout().installedProgram()));
}

TEST_F(WindowTest, ClosingTheWindowAfterThePromptWasAcceptedLetsTheRunFinish) {
  DialogAuthorizer dialog;
  const int port = helper::testing::freeLoopbackPort();
  ASSERT_GT(port, 0);
  {
    App app(root_, dialog, nullptr, &dialog);
    const CancelsOnExit cancels{dialog};
    Fl_Window* prompt = startInstallUntilPrompt(app, port);
    ASSERT_NE(prompt, nullptr);
    visibleWidget(*prompt, "OK")->do_callback();
    sendClose(app.frame());
    ASSERT_TRUE(runUntil([&] { return !app.window->shown(); }, std::chrono::seconds(5)));
    EXPECT_EQ(Fl::first_window(), nullptr);
  }
  // Leaving the app waited for the accepted run, which installed the helper.
  EXPECT_TRUE(std::filesystem::exists(root_.layout().installedProgram()));
  EXPECT_TRUE(helper::testing::acceptsConnections(port));
}

}  // namespace
}  // namespace installer
