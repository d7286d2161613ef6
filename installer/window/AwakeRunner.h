#pragma once

#include <memory>
#include <thread>

#include "installer/wizard/Wizard.h"

namespace installer {

// Runs each piece of work on a thread of its own, owned and joined here, and hands the outcome
// to the window's thread. Destroyed on the window's thread: it waits for a run under way to end
// and drops its outcome.
class AwakeRunner final : public BackgroundRunner {
 public:
  AwakeRunner() = default;
  ~AwakeRunner() override;
  AwakeRunner(const AwakeRunner&) = delete;
  AwakeRunner& operator=(const AwakeRunner&) = delete;

  void start(std::function<Outcome()> work, std::function<void(Outcome)> done) override;

 private:
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::thread worker_;
};

}  // namespace installer
