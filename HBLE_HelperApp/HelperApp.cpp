#include "helper/HelperApp.h"

#include "helper/Config.h"
#include "helper/ConfigFile.h"

namespace helper {

HelperApp::HelperApp(ble::PluginApi& api, ble::ScriptScheduler& scripts, logging::LineSink& out,
                     logging::LineSink& errors)
    : out_(out), errors_(errors), server_(api, scripts, out) {}

HelperApp::HelperApp(ble::Plugin& engine, logging::LineSink& out, logging::LineSink& errors)
    : HelperApp(engine, engine.context().scripts, out, errors) {}

void HelperApp::enter(Phase phase) {
  {
    std::lock_guard lock(mutex_);
    phase_ = phase;
  }
  changed_.notify_all();
}

int HelperApp::run(const std::string& configPath) {
  {
    std::lock_guard lock(mutex_);
    if (stopRequested_ || phase_ != Phase::idle) return 0;
    phase_ = Phase::starting;
  }
  // However run() ends, a waiting stop() is released.
  struct Finish {
    HelperApp& app;
    ~Finish() { app.enter(Phase::finished); }
  } finish{*this};
  try {
    return serve(configPath);
  } catch (const std::exception& error) {
    errors_.line(std::string("HTTPServer: ") + error.what());
    return 1;
  }
}

int HelperApp::serve(const std::string& configPath) {
  const std::int32_t port = loadPortFromConfig(configPath);
  const std::string address = std::string(Config::ADDRESS) + ":" + std::to_string(port);
  // Announced before the bind, whatever its outcome.
  out_.line("HTTPServer: Listening on " + address);

  const std::optional<int> bound = server_.bind(port);
  if (!bound) {
    errors_.line("HTTPServer: Could not listen on " + address);
    return 1;
  }
  {
    std::lock_guard lock(mutex_);
    port_ = bound;
    if (stopRequested_) return 0;
  }
  server_.listen([this] { enter(Phase::serving); });
  return 0;
}

void HelperApp::stop() {
  std::unique_lock lock(mutex_);
  stopRequested_ = true;
  // Between the bind and the start of the accept loop the server cannot be stopped yet; the
  // loop starts at once, so wait for it (or for run() to give up).
  changed_.wait(lock, [this] { return phase_ != Phase::starting; });
  if (phase_ == Phase::serving) server_.stop();
}

std::optional<int> HelperApp::waitUntilServing(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, limit,
                    [this] { return phase_ == Phase::serving || phase_ == Phase::finished; });
  if (phase_ != Phase::serving) return std::nullopt;
  return port_;
}

}  // namespace helper
