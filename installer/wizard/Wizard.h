#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "installer/Errors.h"
#include "installer/Operations.h"

namespace installer {

enum class Page { welcome, install, uninstall, finish };

// Everything the window shows, as the wizard's actions leave it.
struct ViewState {
  Page page = Page::welcome;
  std::string portText = "24026";
  std::string versionString = "4.0";
  bool isRunning = false;
  std::optional<std::string> statusMessage;
  bool statusIsError = false;
  bool showUninstallConfirm = false;
  std::string successMessage;
  bool revealInstallFolderOnFinish = false;
};

// Web pages, folders and quitting, as the desktop offers them. Opening returns at once;
// `failed` is called on the window's thread when the page or folder could not be opened, then
// or once the desktop's handler has said so, and never after the workspace has gone.
class Workspace {
 public:
  virtual ~Workspace() = default;
  virtual void openURL(const std::string& url, std::function<void()> failed) = 0;
  virtual void revealFolder(const std::string& path, std::function<void()> failed) = 0;
  virtual void quit() = 0;
};

// Runs `work` off the window's thread and hands its outcome to `done` on the window's thread
// (never, when the window has gone in the meantime).
class BackgroundRunner {
 public:
  virtual ~BackgroundRunner() = default;
  virtual void start(std::function<Outcome()> work, std::function<void(Outcome)> done) = 0;
};

// The action button at the bottom of a page.
struct ActionButton {
  std::string title;
  bool enabled = true;
  bool isDefault = false;  // pressed by the Return key
  bool destructive = false;
};

// The installer window without its drawing: the pages, the view state, what each button
// does and which controls are usable. All of it runs on the window's thread.
class Wizard {
 public:
  Wizard(const InstallerOperations& operations, Workspace& workspace, BackgroundRunner& background,
         std::string installFolder);

  const ViewState& state() const { return state_; }
  // Called after every change of the view state.
  void onChange(std::function<void()> listener) { listener_ = std::move(listener); }

  bool isPortValid() const;
  bool showsBackButton() const;
  bool backEnabled() const { return !state_.isRunning; }
  bool portFieldEnabled() const { return !state_.isRunning; }
  bool showsPortCaption() const { return state_.page == Page::install && !isPortValid(); }
  ActionButton actionButton() const;

  void setPortText(std::string text);
  void back();
  // The page's action button: Next, Install, Uninstall (which asks for confirmation) or Finish.
  void pressAction();
  void confirmUninstall();
  void cancelUninstall();
  void openHelp();

  void runInstall();
  void runUninstall();

 private:
  void next();
  void finish();
  void handle(const Error& error);
  // What the workspace calls when it could not open something: `message` in the status line.
  std::function<void()> showsWhenNotOpened(const char* message);
  void changed();

  const InstallerOperations& operations_;
  Workspace& workspace_;
  BackgroundRunner& background_;
  std::string installFolder_;
  ViewState state_;
  std::function<void()> listener_;
  // Held while the wizard lives: a workspace's late report for a wizard that has gone is dropped.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace installer
