/*
 * Bridges a question asked on the run's thread to a dialog on the window's thread: authorize posts
 * showDialog and sleeps on the condition variable. The dialog's buttons call answer, which stores
 * the result and wakes it, and close wakes it with closed_ set. The mutex guards answer_ and
 * closed_, while the dialog pointers are touched only on the window's thread.
 */
#include "installer/window/DialogAuthorizer.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Window.H>

#include "installer/window/WindowThread.h"

namespace installer {

DialogAuthorizer::~DialogAuthorizer() {
  // close comes first so a run still waiting in authorize is woken before the dialog goes.
  close();
  delete dialog_;
}

bool DialogAuthorizer::authorize(const std::string& prompt) {
  std::unique_lock lock(mutex_);
  if (closed_) return false;
  // A left-over answer from an earlier prompt must not count for this one.
  answer_.reset();
  if (!postToWindowThread(alive_, [this, prompt] { showDialog(prompt); })) return false;
  answered_.wait(lock, [this] { return answer_.has_value() || closed_; });
  // Closing wins over an OK that arrived just before it.
  return answer_.value_or(false) && !closed_;
}

void DialogAuthorizer::close() {
  // Resetting the token first drops a showDialog still queued on the window's thread.
  alive_.reset();
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  answered_.notify_all();
  if (dialog_ != nullptr) dialog_->hide();
}

void DialogAuthorizer::answer(bool allowed) {
  dialog_->hide();
  {
    std::lock_guard lock(mutex_);
    answer_ = allowed;
  }
  answered_.notify_all();
}

void DialogAuthorizer::showDialog(const std::string& prompt) {
  delete dialog_;
  dialog_ = new Fl_Window(380, 150, "Authentication");
  auto* text = new Fl_Box(20, 15, 340, 80);
  text->copy_label(prompt.c_str());
  text->align(FL_ALIGN_INSIDE | FL_ALIGN_WRAP | FL_ALIGN_CENTER);
  text->labelsize(13);
  auto* cancel = new Fl_Button(180, 105, 90, 28, "Cancel");
  auto* ok = new Fl_Return_Button(280, 105, 80, 28, "OK");
  cancel->callback([](Fl_Widget*, void* self) { static_cast<DialogAuthorizer*>(self)->answer(false); },
                   this);
  ok->callback([](Fl_Widget*, void* self) { static_cast<DialogAuthorizer*>(self)->answer(true); },
               this);
  dialog_->callback([](Fl_Widget*, void* self) { static_cast<DialogAuthorizer*>(self)->answer(false); },
                    this);
  dialog_->end();
  if (owner_ != nullptr) {
    // With the owner at x 100 and 520 wide, the dialog's x is 100 + (520 - 380) / 2 = 170.
    dialog_->position(owner_->x() + (owner_->w() - dialog_->w()) / 2,
                      owner_->y() + (owner_->h() - dialog_->h()) / 2);
  }
  dialog_->set_non_modal();
  dialog_->show();
}

}  // namespace installer
