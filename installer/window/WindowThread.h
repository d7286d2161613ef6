#pragma once

#include <functional>
#include <memory>

namespace installer {

// Runs `task` on the window's thread (FLTK's awake mechanism), once that thread next waits for
// events, and only if `alive` still holds then: an object that goes away on the window's thread
// resets its token first, and tasks posted for it are dropped. Callable from any thread;
// Fl::lock() must have been called once on the window's thread before.
// False when it could not be posted (FLTK's queue is full); the task is then dropped.
bool postToWindowThread(std::weak_ptr<void> alive, std::function<void()> task);

}  // namespace installer
