#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "applescript/AppleScript.h"

class Fl_Window;

namespace installer {

// The authentication prompt of the app: asked on the run's thread, it shows a dialog with the
// prompt on the window's thread and waits for OK or Cancel. Like the system's prompt it is no
// part of the wizard's window: it keeps above it, but leaves it usable, and closable.
class DialogAuthorizer final : public applescript::Authorizer {
 public:
  DialogAuthorizer() = default;
  ~DialogAuthorizer() override;
  DialogAuthorizer(const DialogAuthorizer&) = delete;
  DialogAuthorizer& operator=(const DialogAuthorizer&) = delete;

  bool authorize(const std::string& prompt) override;

  // The dialog opens centred over `owner`. Window's thread.
  void placeOver(Fl_Window& owner) { owner_ = &owner; }

  // Answers Cancel to a waiting request and to every later one. Called on the window's thread
  // when the window has closed, before the run's thread is joined.
  void close();

 private:
  void showDialog(const std::string& prompt);
  void answer(bool allowed);

  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::mutex mutex_;
  std::condition_variable answered_;
  std::optional<bool> answer_;
  bool closed_ = false;
  Fl_Window* dialog_ = nullptr;  // window's thread only
  Fl_Window* owner_ = nullptr;   // window's thread only
};

}  // namespace installer
