#include "installer/window/AwakeRunner.h"

#include "installer/window/WindowThread.h"

namespace installer {

AwakeRunner::~AwakeRunner() {
  alive_.reset();
  if (worker_.joinable()) worker_.join();
}

void AwakeRunner::start(std::function<Outcome()> work, std::function<void(Outcome)> done) {
  // The wizard starts one run at a time; the last one has handed on its outcome already.
  if (worker_.joinable()) worker_.join();
  std::weak_ptr<void> alive = alive_;
  worker_ = std::thread([alive, work = std::move(work), done = std::move(done)]() mutable {
    Outcome outcome;
    try {
      outcome = work();
    } catch (const std::exception& error) {
      outcome = failed(error.what());
    } catch (...) {
      outcome = failed("Unknown error.");
    }
    postToWindowThread(alive, [done = std::move(done), outcome = std::move(outcome)] {
      done(outcome);
    });
  });
}

}  // namespace installer
