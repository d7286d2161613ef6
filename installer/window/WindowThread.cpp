/*
 * Boxes each task with its token for FLTK's queue; runPosted unboxes it, runs it only while the
 * token lives, and frees the box.
 */
#include "installer/window/WindowThread.h"

#include <FL/Fl.H>

namespace installer {
namespace {

struct Posted {
  std::weak_ptr<void> alive;
  std::function<void()> task;
};

void runPosted(void* data) {
  const std::unique_ptr<Posted> posted(static_cast<Posted*>(data));
  if (posted->alive.lock()) posted->task();
}

}  // namespace

bool postToWindowThread(std::weak_ptr<void> alive, std::function<void()> task) {
  auto* posted = new Posted{std::move(alive), std::move(task)};
  // Only when queueing fails does the box stay here to be freed.
  if (Fl::awake(runPosted, posted) == 0) return true;
  delete posted;
  return false;
}

}  // namespace installer
