#pragma once

#include <memory>
#include <string>

#include "installer/wizard/Wizard.h"

class Fl_Box;
class Fl_Button;
class Fl_Double_Window;
class Fl_Menu_Bar;
class Fl_Widget;
class Fl_Window;

namespace installer {

class BusyIndicator;
class DialogAuthorizer;
class PortField;

// The installer's one window, 520 x 400 and not resizable, drawn from the wizard's view state
// after every change: header, the page's pane, status line, progress indicator, the Back and
// help buttons, the page's action button, the uninstall confirmation and the Help menu.
// Closing it ends the app, on any page.
class WizardWindow {
 public:
  // `prompt`, when the app shows its own authentication prompt, opens over this window and is
  // answered Cancel when the window closes.
  explicit WizardWindow(Wizard& wizard, DialogAuthorizer* prompt = nullptr);
  ~WizardWindow();
  WizardWindow(const WizardWindow&) = delete;
  WizardWindow& operator=(const WizardWindow&) = delete;

  void show();
  void hide();
  bool shown() const;
  Fl_Double_Window& window() { return *window_; }
  // The confirmation dialog, while it is shown.
  Fl_Window* confirmation() { return confirmation_; }
  // The progress indicator, shown while a run is under way.
  Fl_Widget& progressIndicator();

  static constexpr int kWidth = 520;
  static constexpr int kHeight = 400;

 private:
  void build();
  void buildConfirmation();
  void refresh();

  Wizard& wizard_;
  DialogAuthorizer* prompt_;
  Fl_Double_Window* window_ = nullptr;
  Fl_Menu_Bar* menu_ = nullptr;
  Fl_Button* back_ = nullptr;
  Fl_Button* help_ = nullptr;
  Fl_Box* welcomeText_ = nullptr;
  Fl_Box* versionText_ = nullptr;
  Fl_Box* installText_ = nullptr;
  PortField* portField_ = nullptr;
  Fl_Box* portCaption_ = nullptr;
  Fl_Box* uninstallText_ = nullptr;
  Fl_Box* finishText_ = nullptr;
  Fl_Box* status_ = nullptr;
  BusyIndicator* busy_ = nullptr;
  Fl_Button* defaultAction_ = nullptr;  // answers the Return key
  Fl_Button* plainAction_ = nullptr;    // answers no key
  Fl_Window* confirmation_ = nullptr;
};

}  // namespace installer
