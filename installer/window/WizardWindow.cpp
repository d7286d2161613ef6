#include "installer/window/WizardWindow.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Return_Button.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <cmath>

#include "installer/window/DialogAuthorizer.h"
#include "installer/wizard/Texts.h"

namespace installer {
namespace {

constexpr int kTextWidth = 400;
constexpr int kTextX = (WizardWindow::kWidth - kTextWidth) / 2;
constexpr int kMenuHeight = 24;
constexpr Fl_Fontsize kCalloutSize = 13;

const Fl_Color kSecondary = fl_rgb_color(100, 100, 100);
const Fl_Color kAccent = fl_rgb_color(0, 110, 230);
const Fl_Color kErrorRed = fl_rgb_color(215, 0, 21);
const Fl_Color kCalmGreen = fl_rgb_color(30, 140, 50);
const Fl_Color kDotLead = fl_rgb_color(60, 60, 60);
const Fl_Color kDotTail = fl_rgb_color(140, 140, 140);

// Binds a widget's callback to one of the wizard's actions.
template <void (Wizard::*Action)()>
void bind(Fl_Widget* widget, Wizard& wizard) {
  widget->callback([](Fl_Widget*, void* data) { (static_cast<Wizard*>(data)->*Action)(); }, &wizard);
}

Fl_Box* pageText(int y, int height, const char* text) {
  auto* box = new Fl_Box(kTextX, y, kTextWidth, height);
  box->copy_label(text);
  box->align(FL_ALIGN_INSIDE | FL_ALIGN_WRAP | FL_ALIGN_CENTER | FL_ALIGN_TOP);
  box->labelsize(kCalloutSize);
  box->labelcolor(kSecondary);
  return box;
}

// The product's icon: a rounded square with the product's initials.
class ProductIcon : public Fl_Box {
 public:
  ProductIcon(int x, int y) : Fl_Box(x, y, 64, 64) {}
  void draw() override {
    fl_color(kAccent);
    fl_rectf(x() + 6, y(), w() - 12, h());
    fl_rectf(x(), y() + 6, w(), h() - 12);
    fl_pie(x(), y(), 12, 12, 90, 180);
    fl_pie(x() + w() - 12, y(), 12, 12, 0, 90);
    fl_pie(x(), y() + h() - 12, 12, 12, 180, 270);
    fl_pie(x() + w() - 12, y() + h() - 12, 12, 12, 270, 360);
    fl_color(FL_WHITE);
    fl_font(FL_HELVETICA_BOLD, 18);
    fl_draw("HBLE", x(), y(), w(), h(), FL_ALIGN_CENTER);
  }
};

}  // namespace

// An indeterminate progress indicator: a ring of dots whose bright dot turns while shown.
class BusyIndicator : public Fl_Widget {
 public:
  BusyIndicator(int x, int y) : Fl_Widget(x, y, 20, 20) { hide(); }
  ~BusyIndicator() override { Fl::remove_timeout(turn, this); }

  void running(bool on) {
    if (on == running_) return;
    running_ = on;
    if (on) {
      show();
      Fl::add_timeout(kStep, turn, this);
    } else {
      hide();
      Fl::remove_timeout(turn, this);
    }
  }

  void draw() override {
    constexpr int kDots = 8;
    const double cx = x() + w() / 2.0;
    const double cy = y() + h() / 2.0;
    for (int i = 0; i < kDots; ++i) {
      const double angle = 2 * M_PI * i / kDots;
      const int dx = static_cast<int>(std::lround(cx + 7 * std::cos(angle))) - 2;
      const int dy = static_cast<int>(std::lround(cy + 7 * std::sin(angle))) - 2;
      // The leading dot is darkest; those behind it fade, but stay well apart from the
      // window's background, so the whole ring is seen turning.
      const int behind = (phase_ - i + kDots) % kDots;
      fl_color(fl_color_average(kDotTail, kDotLead, static_cast<float>(behind) / (kDots - 1)));
      fl_pie(dx, dy, 5, 5, 0, 360);
    }
  }

 private:
  static constexpr double kStep = 0.1;
  static void turn(void* data) {
    auto* self = static_cast<BusyIndicator*>(data);
    self->phase_ = (self->phase_ + 1) % 8;
    self->redraw();
    Fl::repeat_timeout(kStep, turn, data);
  }

  bool running_ = false;
  int phase_ = 0;
};

// The port field: its text centred, and its title "Port" shown whenever it is empty, also
// while it has the focus (the caret then stands before the title).
class PortField : public Fl_Input {
 public:
  PortField(int x, int y, int w, int h) : Fl_Input(x, y, w, h) {}

  void draw() override {
    // Drawn whole every time: the text's place moves with its length, and Fl_Input's partial
    // updates assume it stays put.
    const Fl_Boxtype frame = box();
    draw_box(frame, color());
    const int shift = textShift();
    const int textX = x() + Fl::box_dx(frame) + shift;
    clear_damage(FL_DAMAGE_ALL);
    drawtext(textX, y() + Fl::box_dy(frame), w() - Fl::box_dw(frame) - shift,
             h() - Fl::box_dh(frame));
    if (size() == 0) {
      fl_color(FL_INACTIVE_COLOR);
      fl_font(textfont(), textsize());
      fl_draw(texts::kPortPlaceholder, textX + kPlaceholderGap, y(), w(), h(), FL_ALIGN_LEFT);
    }
  }

  int handle(int event) override {
    const bool pointer = event == FL_PUSH || event == FL_DRAG || event == FL_RELEASE;
    const int shift = textShift();
    if (!pointer || shift == 0) return Fl_Input::handle(event);
    // Fl_Input finds the place in the text under the pointer as if the text began at its left
    // edge: it is shown the pointer as far to the left as the text was moved right.
    const int pointerX = Fl::e_x;
    Fl::e_x = std::max(x(), pointerX - shift);
    const int used = Fl_Input::handle(event);
    Fl::e_x = pointerX;
    return used;
  }

 private:
  // Fl_Input draws its text 1 pixel in from the left of its text area and scrolls it unless a
  // few pixels stay free on the right; the caret stands in front of the placeholder.
  static constexpr int kTextInset = 1;
  static constexpr int kRoomAfterText = 4;
  static constexpr int kPlaceholderGap = 3;

  // How far right the text is moved so that it stands centred; 0 for a text too wide for that.
  int textShift() const {
    fl_font(textfont(), textsize());
    const bool empty = size() == 0;
    const int width = static_cast<int>(
        std::lround(empty ? fl_width(texts::kPortPlaceholder) + kPlaceholderGap - kTextInset
                          : fl_width(value(), size())));
    const int area = w() - Fl::box_dw(box());
    const int shift = (area - width) / 2 - kTextInset;
    return area - shift >= width + kTextInset + kRoomAfterText && shift > 0 ? shift : 0;
  }
};

WizardWindow::WizardWindow(Wizard& wizard, DialogAuthorizer* prompt)
    : wizard_(wizard), prompt_(prompt) {
  build();
  if (prompt_ != nullptr) prompt_->placeOver(*window_);
  buildConfirmation();
  wizard_.onChange([this] { refresh(); });
  refresh();
}

WizardWindow::~WizardWindow() {
  wizard_.onChange(nullptr);
  delete confirmation_;
  delete window_;
}

void WizardWindow::show() { window_->show(); }
void WizardWindow::hide() {
  // The app ends with this window: a prompt still waiting is answered Cancel, so the run
  // behind it ends without installing anything.
  if (prompt_ != nullptr) prompt_->close();
  confirmation_->hide();
  window_->hide();
}
bool WizardWindow::shown() const { return window_->shown() != 0; }
Fl_Widget& WizardWindow::progressIndicator() {
  return *busy_;
}

void WizardWindow::build() {
  window_ = new Fl_Double_Window(kWidth, kHeight, texts::kTitle);
  window_->size_range(kWidth, kHeight, kWidth, kHeight);

  menu_ = new Fl_Menu_Bar(0, 0, kWidth, kMenuHeight);
  menu_->box(FL_FLAT_BOX);
  menu_->add("Help/Installer Help", 0,
             [](Fl_Widget*, void* wizard) { static_cast<Wizard*>(wizard)->openHelp(); }, &wizard_);

  new ProductIcon((kWidth - 64) / 2, kMenuHeight + 12);
  auto* title = new Fl_Box(kTextX, kMenuHeight + 84, kTextWidth, 24, texts::kTitle);
  title->labelfont(FL_HELVETICA_BOLD);
  title->labelsize(20);
  auto* divider = new Fl_Box(kTextX, kMenuHeight + 120, kTextWidth, 1);
  divider->box(FL_FLAT_BOX);
  divider->color(FL_DARK2);

  const int pane = kMenuHeight + 140;
  welcomeText_ = pageText(pane, 70, texts::kWelcome);
  versionText_ = pageText(pane + 90, 36, "");
  installText_ = pageText(pane, 52, texts::kChoosePort);
  portField_ = new PortField((kWidth - 140) / 2, pane + 60, 140, 26);
  portField_->when(FL_WHEN_CHANGED);
  portField_->callback(
      [](Fl_Widget* field, void* wizard) {
        static_cast<Wizard*>(wizard)->setPortText(static_cast<PortField*>(field)->value());
      },
      &wizard_);
  portCaption_ = new Fl_Box(kTextX, pane + 90, kTextWidth, 16, texts::kPortCaption);
  portCaption_->labelsize(11);
  portCaption_->labelcolor(kErrorRed);
  uninstallText_ = pageText(pane, 52, texts::kUninstallQuestion);
  finishText_ = pageText(pane, 80, "");

  status_ = new Fl_Box(kTextX, pane + 110, kTextWidth, 40);
  status_->align(FL_ALIGN_INSIDE | FL_ALIGN_WRAP | FL_ALIGN_CENTER);
  status_->labelsize(kCalloutSize);
  busy_ = new BusyIndicator((kWidth - 20) / 2, pane + 154);

  back_ = new Fl_Button(12, kMenuHeight + 8, 70, 24, "@< Back");
  back_->box(FL_NO_BOX);
  back_->labelcolor(kSecondary);
  back_->labelsize(kCalloutSize);
  bind<&Wizard::back>(back_, wizard_);

  help_ = new Fl_Button(kWidth - 16 - 26, kMenuHeight + 8, 26, 26, "?");
  help_->box(FL_OVAL_BOX);
  help_->color(FL_LIGHT2);
  help_->labelcolor(kSecondary);
  help_->labelsize(17);
  help_->labelfont(FL_HELVETICA_BOLD);
  bind<&Wizard::openHelp>(help_, wizard_);

  const int actionY = kHeight - 20 - 30;
  defaultAction_ = new Fl_Return_Button((kWidth - 120) / 2, actionY, 120, 30);
  plainAction_ = new Fl_Button((kWidth - 120) / 2, actionY, 120, 30);
  for (Fl_Button* action : {defaultAction_, plainAction_}) {
    action->box(FL_RFLAT_BOX);
    action->color(kAccent);
    action->labelcolor(FL_WHITE);
    action->labelsize(kCalloutSize);
    bind<&Wizard::pressAction>(action, wizard_);
  }

  window_->end();
  // Closing the window ends the app, also while a run is under way.
  window_->callback([](Fl_Widget*, void* self) { static_cast<WizardWindow*>(self)->hide(); }, this);
}

void WizardWindow::buildConfirmation() {
  confirmation_ = new Fl_Window(320, 110, texts::kConfirmTitle);
  auto* title = new Fl_Box(10, 12, 300, 30, texts::kConfirmTitle);
  title->labelfont(FL_HELVETICA_BOLD);
  title->labelsize(14);
  auto* uninstall = new Fl_Button(40, 62, 110, 28, texts::kUninstall);
  uninstall->labelcolor(kErrorRed);
  bind<&Wizard::confirmUninstall>(uninstall, wizard_);
  auto* cancel = new Fl_Button(170, 62, 110, 28, texts::kCancel);
  cancel->shortcut(FL_Escape);
  bind<&Wizard::cancelUninstall>(cancel, wizard_);
  confirmation_->end();
  confirmation_->set_modal();
  bind<&Wizard::cancelUninstall>(confirmation_, wizard_);
}

void WizardWindow::refresh() {
  const ViewState& state = wizard_.state();
  const auto showIf = [](Fl_Widget* widget, bool visible) {
    if (visible) {
      widget->show();
    } else {
      widget->hide();
    }
  };
  const auto activeIf = [](Fl_Widget* widget, bool active) {
    if (active) {
      widget->activate();
    } else {
      widget->deactivate();
    }
  };

  showIf(welcomeText_, state.page == Page::welcome);
  showIf(versionText_, state.page == Page::welcome);
  versionText_->copy_label(
      (std::string("Version ") + state.versionString + "\n" + texts::kAttribution).c_str());
  showIf(installText_, state.page == Page::install);
  showIf(portField_, state.page == Page::install);
  if (state.portText != portField_->value()) portField_->value(state.portText.c_str());
  activeIf(portField_, wizard_.portFieldEnabled());
  showIf(portCaption_, wizard_.showsPortCaption());
  showIf(uninstallText_, state.page == Page::uninstall);
  showIf(finishText_, state.page == Page::finish);
  finishText_->copy_label(state.successMessage.c_str());

  showIf(status_, state.statusMessage.has_value());
  status_->copy_label(state.statusMessage.value_or("").c_str());
  status_->labelcolor(state.statusIsError ? kErrorRed : kCalmGreen);
  busy_->running(state.isRunning);

  showIf(back_, wizard_.showsBackButton());
  activeIf(back_, wizard_.backEnabled());

  const ActionButton action = wizard_.actionButton();
  Fl_Button* shown = action.isDefault ? defaultAction_ : plainAction_;
  Fl_Button* hidden = action.isDefault ? plainAction_ : defaultAction_;
  hidden->hide();
  shown->show();
  shown->copy_label(action.title.c_str());
  activeIf(shown, action.enabled);

  if (state.showUninstallConfirm && !confirmation_->shown()) {
    confirmation_->position(window_->x() + (kWidth - confirmation_->w()) / 2,
                            window_->y() + (kHeight - confirmation_->h()) / 2);
    confirmation_->show();
  } else if (!state.showUninstallConfirm && confirmation_->shown()) {
    confirmation_->hide();
  }
  window_->redraw();
}

}  // namespace installer
