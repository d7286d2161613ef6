// HBLE_HelperApp: the background program that owns the BLE engine and serves it to the
// plug-in over HTTP on 127.0.0.1.

#include <csignal>
#include <cstdio>
#include <string>

#include "ble_engine/EngineContext.h"
#include "ble_engine/Plugin.h"
#include "bluetooth_sim/SimWorld.h"
#include "helper/Config.h"
#include "helper/HelperApp.h"
#include "log/LineSink.h"

int main() {
  logging::LineSink& out = logging::standardOutput();
  out.line(std::string("Initializing HBLE Helper App (version ") + helper::Config::VERSION + ")");

  // The radio of the world file named by HBLE_SIM_WORLD, else an empty one. It lives as long
  // as the process: the engine's queues use it until the very end.
  bt::Radio& radio = *bt::SimWorld::radioFromEnvironment().release();
  // Creating the engine starts both Bluetooth roles before any request can arrive.
  ble::Plugin& engine = ble::Plugin::shared(ble::EngineContext::production(radio));

  // A client that goes away mid-answer must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  logging::StreamSink errors(stderr);
  helper::HelperApp app(engine, out, errors);
  return app.run(HBLE_HELPER_CONFIG_PATH);
}
