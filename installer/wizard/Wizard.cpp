/*
 * Drives the installer's pages from one ViewState: the window's callbacks call setPortText, back,
 * pressAction and the confirm and cancel methods, and each of these updates state_ and calls
 * changed so the listener redraws. Install and uninstall go to the background runner, whose
 * completion callback clears isRunning and then moves to the finish page or sets the status line
 * through handle. While a run is under way, port edits and a second run are refused.
 */
#include "installer/wizard/Wizard.h"

#include "installer/Names.h"
#include "installer/wizard/Ports.h"
#include "installer/wizard/Texts.h"

namespace installer {

Wizard::Wizard(const InstallerOperations& operations, Workspace& workspace,
               BackgroundRunner& background, std::string installFolder)
    : operations_(operations),
      workspace_(workspace),
      background_(background),
      installFolder_(std::move(installFolder)) {}

bool Wizard::isPortValid() const {
  const std::optional<std::int64_t> port = readPortText(state_.portText);
  // "+8080" reads as 8080 and passes if in range; "-1" reads but fails the range; "80x" reads as
  // nothing.
  return port && *port >= kPortMin && *port <= kPortMax;
}

bool Wizard::showsBackButton() const {
  return state_.page == Page::install || state_.page == Page::uninstall;
}

ActionButton Wizard::actionButton() const {
  switch (state_.page) {
    case Page::welcome: return {texts::kNext, true, true, false};
    case Page::install: return {texts::kInstall, !state_.isRunning && isPortValid(), true, false};
    case Page::uninstall: return {texts::kUninstall, !state_.isRunning, false, true};
    case Page::finish: return {texts::kFinish, true, true, false};
  }
  // Reached only for a page value outside the enum's four cases.
  return {};
}

void Wizard::setPortText(std::string text) {
  // Refused while running, so the port text stays the one that was installed and is then quoted in
  // the success message.
  if (state_.isRunning) return;
  state_.portText = std::move(text);
  changed();
}

void Wizard::back() {
  // Uses the same conditions as the button's shown and enabled state, so a call at any other time
  // does nothing.
  if (!showsBackButton() || !backEnabled()) return;
  state_.page = Page::welcome;
  state_.statusMessage.reset();
  changed();
}

void Wizard::pressAction() {
  if (!actionButton().enabled) return;
  switch (state_.page) {
    case Page::welcome: next(); break;
    case Page::install: runInstall(); break;
    case Page::uninstall:
      // The uninstall page only opens the confirmation; the run starts from confirmUninstall.
      state_.showUninstallConfirm = true;
      changed();
      break;
    case Page::finish: finish(); break;
  }
}

void Wizard::next() {
  // Asked anew at every press: a failed installation may have left the program behind.
  state_.page = operations_.isInstalled() ? Page::uninstall : Page::install;
  changed();
}

void Wizard::confirmUninstall() {
  // A press that arrives after the confirmation was closed starts nothing.
  if (!state_.showUninstallConfirm) return;
  state_.showUninstallConfirm = false;
  runUninstall();
}

void Wizard::cancelUninstall() {
  state_.showUninstallConfirm = false;
  changed();
}

void Wizard::openHelp() {
  workspace_.openURL(texts::kHelpURL, showsWhenNotOpened(texts::kHelpNotOpened));
}

void Wizard::finish() {
  if (state_.revealInstallFolderOnFinish) {
    workspace_.revealFolder(installFolder_, showsWhenNotOpened(texts::kFolderNotOpened));
  }
  workspace_.quit();
}

std::function<void()> Wizard::showsWhenNotOpened(const char* message) {
  // The weak token makes a failure reported after the wizard is gone do nothing.
  return [this, alive = std::weak_ptr<int>(alive_), message] {
    if (!alive.lock()) return;
    state_.statusIsError = true;
    state_.statusMessage = message;
    changed();
  };
}

void Wizard::runInstall() {
  if (state_.isRunning) return;
  const std::optional<std::int64_t> port = readPortText(state_.portText);
  if (!port || !isPortValid()) {
    state_.statusIsError = true;
    state_.statusMessage = texts::kInvalidPort;
    changed();
    return;
  }
  state_.statusMessage.reset();
  state_.isRunning = true;
  changed();
  // The work lambda captures only the operations, not this, so it touches no wizard state; all
  // state changes happen in the completion callback.
  const InstallerOperations& operations = operations_;
  background_.start([&operations, port = *port] { return operations.install(port); },
                    [this](Outcome outcome) {
                      state_.isRunning = false;
                      // A set outcome carries the error; an empty one means success.
                      if (outcome) {
                        handle(*outcome);
                        return;
                      }
                      state_.statusIsError = false;
                      state_.statusMessage.reset();
                      state_.successMessage =
                          texts::kInstalledPrefix + state_.portText + texts::kInstalledSuffix;
                      state_.revealInstallFolderOnFinish = true;
                      state_.page = Page::finish;
                      changed();
                    });
}

void Wizard::runUninstall() {
  if (state_.isRunning) return;
  state_.statusMessage.reset();
  state_.isRunning = true;
  changed();
  const InstallerOperations& operations = operations_;
  background_.start([&operations] { return operations.uninstall(); },
                    [this](Outcome outcome) {
                      state_.isRunning = false;
                      if (outcome) {
                        handle(*outcome);
                        return;
                      }
                      state_.statusIsError = false;
                      state_.statusMessage.reset();
                      state_.successMessage = texts::kRemoved;
                      state_.revealInstallFolderOnFinish = false;
                      state_.page = Page::finish;
                      changed();
                    });
}

void Wizard::handle(const Error& error) {
  // A cancellation is reported as a plain status, not as an error.
  if (error.kind == ErrorKind::cancelled) {
    state_.statusIsError = false;
    state_.statusMessage = texts::kCancelled;
  } else {
    state_.statusIsError = true;
    state_.statusMessage = error.description;
  }
  changed();
}

void Wizard::changed() {
  // The listener may be unset, since the window clears it when destroyed.
  if (listener_) listener_();
}

}  // namespace installer
